# 32-bit Windows module (PelcoD_Brastok.dll for i686 hosts), built with MinGW-w64, tested under Wine.
set(CMAKE_SYSTEM_PROCESSOR i686)
set(PELCOD_MINGW_TRIPLET i686-w64-mingw32)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-common.cmake)
