# The Windows platform layer: the real Win32 calls behind the platform headers, the entry routine,
# the description string resource and the export table.

list(APPEND PELCOD_CORE_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/allocation_win32.cpp
  ${CMAKE_CURRENT_LIST_DIR}/dll_main.cpp
  ${CMAKE_CURRENT_LIST_DIR}/description_win32.cpp
  ${CMAKE_CURRENT_LIST_DIR}/profile_win32.cpp
  ${CMAKE_CURRENT_LIST_DIR}/threads_win32.cpp)

# Makes `target` the module a host loads: exactly the three exports of the .def file, undecorated
# and with their fixed ordinals, the description strings as a resource, and the C++ runtime linked
# in so that the module needs nothing beside the system's own DLLs (KERNEL32, USER32, msvcrt).
function(pelcod_configure_windows_module target)
  target_sources(${target} PRIVATE
    ${PROJECT_SOURCE_DIR}/module/PelcoD_Brastok.def
    ${PROJECT_SOURCE_DIR}/module/description.rc)
  target_link_options(${target} PRIVATE -static-libgcc -static-libstdc++ -Wl,--no-undefined
                      $<$<CONFIG:Release,MinSizeRel>:-s>)
  if(CMAKE_SIZEOF_VOID_P EQUAL 4)
    # The .def names the exports undecorated; on i686 the stdcall symbols carry their argument
    # size (FactroyCXDrv@20: the 64-bit deviceId takes two stack slots). The linker matches the
    # two on purpose here, so it need not warn.
    target_link_options(${target} PRIVATE -Wl,--enable-stdcall-fixup)
  endif()
endfunction()
