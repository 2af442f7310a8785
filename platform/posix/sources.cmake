# The POSIX platform layer: our own INI reader and writer, the locale-chosen description, events
# and threads on pthreads.

list(APPEND PELCOD_CORE_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/description_posix.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ini_encoding.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ini_text.cpp
  ${CMAKE_CURRENT_LIST_DIR}/key_scan.cpp
  ${CMAKE_CURRENT_LIST_DIR}/profile_cache.cpp
  ${CMAKE_CURRENT_LIST_DIR}/profile_posix.cpp
  ${CMAKE_CURRENT_LIST_DIR}/threads_posix.cpp)
