# 64-bit Windows module (PelcoD_Brastok.dll for x64 hosts), built with MinGW-w64, tested under Wine.
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(PELCOD_MINGW_TRIPLET x86_64-w64-mingw32)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-common.cmake)
