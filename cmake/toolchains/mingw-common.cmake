# Shared part of the MinGW-w64 toolchain files: set PELCOD_MINGW_TRIPLET first, then include this.
#
# The compilers are Debian's MinGW-w64 with the win32 thread model, so that no winpthread DLL is
# ever needed. Tests run the Windows programs through Wine, with a private prefix in the build tree
# (prepared once by the test fixture in tests/wine) and Wine's own diagnostics silenced.

set(CMAKE_SYSTEM_NAME Windows)

foreach(tool gcc g++)
  find_program(PELCOD_MINGW_${tool} NAMES ${PELCOD_MINGW_TRIPLET}-${tool}-win32
                                           ${PELCOD_MINGW_TRIPLET}-${tool} REQUIRED)
endforeach()
set(CMAKE_C_COMPILER ${PELCOD_MINGW_gcc})
set(CMAKE_CXX_COMPILER ${PELCOD_MINGW_g++})
set(CMAKE_RC_COMPILER ${PELCOD_MINGW_TRIPLET}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${PELCOD_MINGW_TRIPLET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

find_program(PELCOD_WINE NAMES wine)
if(PELCOD_WINE)
  set(PELCOD_WINEPREFIX ${CMAKE_BINARY_DIR}/wine-prefix)
  set(CMAKE_CROSSCOMPILING_EMULATOR
      env WINEPREFIX=${PELCOD_WINEPREFIX} WINEDEBUG=-all WINEDLLOVERRIDES=mscoree,mshtml=
      ${PELCOD_WINE})
endif()
