# What `cmake --install` puts in place, and the Windows archive.
#
# POSIX: the module in its own folder (lib/<architecture>/pelcod-brastok/PelcoD_Brastok.so, see
# layout.cmake), the public header (include/PelcoD_Brastok.h) and the wire description
# (include/pelcod_wire.h), a pkg-config file (lib/<architecture>/pkgconfig/pelcod_brastok.pc) and
# a CMake package configuration (lib/<architecture>/cmake/PelcoD_Brastok/), for hosts that link
# the module rather than load it by path; the tools (bin/ptzhost, bin/ptzsim, and bin/ptzgate
# where it is built) with their manual pages (share/man/man1/); the gateway's system service
# (install_service.cmake); and a Debian package of all of it (cmake/CPackDebian.cmake), with the
# README, the changelog and the copyright notice in share/doc/pelcod-brastok/ as Debian has them.
# tests/install/ checks both forms.
#
# Windows: the DLL in x86/ or x64/ by architecture, the headers and a README for Windows users at
# the top, so that cpack (cmake/CPackWindows.cmake) can put both MinGW builds into one ZIP.
if(WIN32)
  install(TARGETS PelcoD_Brastok RUNTIME DESTINATION ${PELCOD_WINDOWS_FOLDER})
  # The README with this version in its title and Windows line ends, for Notepad.
  configure_file(${PROJECT_SOURCE_DIR}/packaging/windows/README.txt
                 ${PROJECT_BINARY_DIR}/README.txt @ONLY NEWLINE_STYLE CRLF)
  install(FILES ${PROJECT_SOURCE_DIR}/include/PelcoD_Brastok.h
                ${PROJECT_SOURCE_DIR}/include/pelcod_wire.h ${PROJECT_BINARY_DIR}/README.txt
          DESTINATION .)
  return()
endif()

include(CMakePackageConfigHelpers)

set(PELCOD_CMAKE_DIR ${PELCOD_LIBDIR}/cmake/PelcoD_Brastok)

install(TARGETS PelcoD_Brastok EXPORT PelcoD_BrastokTargets
        LIBRARY DESTINATION ${PELCOD_MODULE_DIR})
# The host's interface, and the wire description for hosts that decode frames as well.
install(FILES ${PROJECT_SOURCE_DIR}/include/PelcoD_Brastok.h ${PROJECT_SOURCE_DIR}/include/pelcod_wire.h
        DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})

# The pkg-config file finds the prefix from where it stands, so that an install into any prefix
# (cmake --install --prefix) is described correctly.
file(RELATIVE_PATH PELCOD_PC_TO_PREFIX /prefix/${PELCOD_LIBDIR}/pkgconfig /prefix)
string(REGEX REPLACE "/$" "" PELCOD_PC_TO_PREFIX "${PELCOD_PC_TO_PREFIX}")
configure_file(${PROJECT_SOURCE_DIR}/cmake/pelcod_brastok.pc.in
               ${PROJECT_BINARY_DIR}/pelcod_brastok.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/pelcod_brastok.pc
        DESTINATION ${PELCOD_LIBDIR}/pkgconfig)

install(EXPORT PelcoD_BrastokTargets NAMESPACE PelcoD_Brastok::
        DESTINATION ${PELCOD_CMAKE_DIR})
configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/PelcoD_BrastokConfig.cmake.in
  ${PROJECT_BINARY_DIR}/PelcoD_BrastokConfig.cmake INSTALL_DESTINATION ${PELCOD_CMAKE_DIR})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/PelcoD_BrastokConfigVersion.cmake
  COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/PelcoD_BrastokConfig.cmake
              ${PROJECT_BINARY_DIR}/PelcoD_BrastokConfigVersion.cmake
        DESTINATION ${PELCOD_CMAKE_DIR})

# The command-line host and the camera simulator, each with its manual page written from its own
# --help text at build time. An installed tool finds the module in its folder from the bin
# folder, so the two keep the relative places they have here wherever they are installed.
# The gateway comes along wherever the build made it, its page with a section on the service.
if(TARGET ptzhost AND TARGET ptzsim)
  set(pelcod_tools ptzhost ptzsim)
  if(TARGET ptzgate)
    list(APPEND pelcod_tools ptzgate)
  endif()
  install(TARGETS ${pelcod_tools} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  foreach(tool ${pelcod_tools})
    set(page ${PROJECT_BINARY_DIR}/man/${tool}.1.gz)
    set(extra "")
    if(tool STREQUAL ptzgate)
      set(extra ${PROJECT_SOURCE_DIR}/packaging/debian/ptzgate-service.txt)
    endif()
    add_custom_command(OUTPUT ${page}
      COMMAND ${CMAKE_COMMAND} -DPROGRAM=$<TARGET_FILE:${tool}> -DNAME=${tool}
              -DVERSION=${PROJECT_VERSION} -DOUTPUT=${page}
              -DEXTRA=${extra}
              -P ${PROJECT_SOURCE_DIR}/cmake/man_page.cmake
      DEPENDS ${tool} ${PROJECT_SOURCE_DIR}/cmake/man_page.cmake
              ${extra}
      COMMENT "Writing the ${tool}(1) manual page from ${tool} --help")
    add_custom_target(${tool}_man_page ALL DEPENDS ${page})
    install(FILES ${page} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
  endforeach()
endif()

# The package's documentation, under the package's name as Debian policy wants it: the README, the
# changelog compressed (gzip -9n: no name or time stamp, so that two builds give the same bytes)
# and the copyright notice.
set(PELCOD_DOC_DIR ${CMAKE_INSTALL_DATAROOTDIR}/doc/pelcod-brastok)
set(changelog ${PROJECT_BINARY_DIR}/changelog.gz)
add_custom_command(OUTPUT ${changelog}
  COMMAND gzip -9n -c ${PROJECT_SOURCE_DIR}/packaging/debian/changelog > ${changelog}
  DEPENDS ${PROJECT_SOURCE_DIR}/packaging/debian/changelog
  COMMENT "Compressing the changelog")
add_custom_target(pelcod_changelog ALL DEPENDS ${changelog})
install(FILES ${PROJECT_SOURCE_DIR}/README.md ${PROJECT_SOURCE_DIR}/packaging/debian/copyright
              ${changelog}
        DESTINATION ${PELCOD_DOC_DIR})

# The gateway as a system service: its unit, its default configuration and what the Debian
# package needs beside them. Where they go depends on the prefix the install is made to, so a
# script decides it then.
if(TARGET ptzgate)
  install(CODE "set(PELCOD_SERVICE_SOURCE \"${PROJECT_SOURCE_DIR}/packaging/debian\")
                set(PELCOD_SERVICE_WORK \"${PROJECT_BINARY_DIR}/service\")
                set(PELCOD_BINDIR \"${CMAKE_INSTALL_BINDIR}\")")
  install(SCRIPT ${PROJECT_SOURCE_DIR}/cmake/install_service.cmake)
endif()

include(${PROJECT_SOURCE_DIR}/cmake/CPackDebian.cmake)
