# The Windows platform layer: the real Win32 calls behind the platform headers and the entry
# routine.

list(APPEND PELCOD_CORE_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/allocation_win32.cpp
  ${CMAKE_CURRENT_LIST_DIR}/dll_main.cpp
  ${CMAKE_CURRENT_LIST_DIR}/description_win32.cpp
  ${CMAKE_CURRENT_LIST_DIR}/profile_win32.cpp
  ${CMAKE_CURRENT_LIST_DIR}/threads_win32.cpp)
