# What `cmake --install` puts in place, and the Windows archive.
#
# POSIX: the module (lib/PelcoD_Brastok.so), the public header (include/PelcoD_Brastok.h), a
# pkg-config file (lib/pkgconfig/pelcod_brastok.pc) and a CMake package configuration
# (lib/cmake/PelcoD_Brastok/), for hosts that link the module rather than load it by path.
#
# Windows: the DLL in x86/ or x64/ by architecture, the header and the README at the top, so that
# cpack (cmake/CPackWindows.cmake) can put both MinGW builds into one ZIP.
if(WIN32)
  if(CMAKE_SIZEOF_VOID_P EQUAL 4)
    install(TARGETS PelcoD_Brastok RUNTIME DESTINATION x86)
  else()
    install(TARGETS PelcoD_Brastok RUNTIME DESTINATION x64)
  endif()
  install(FILES ${PROJECT_SOURCE_DIR}/include/PelcoD_Brastok.h ${PROJECT_SOURCE_DIR}/README.md
          DESTINATION .)
  return()
endif()

include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set(PELCOD_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/PelcoD_Brastok)

install(TARGETS PelcoD_Brastok EXPORT PelcoD_BrastokTargets
        LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR})
install(FILES ${PROJECT_SOURCE_DIR}/include/PelcoD_Brastok.h
        DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})

# The pkg-config file finds the prefix from where it stands, so that an install into any prefix
# (cmake --install --prefix) is described correctly.
file(RELATIVE_PATH PELCOD_PC_TO_PREFIX /prefix/${CMAKE_INSTALL_LIBDIR}/pkgconfig /prefix)
configure_file(${PROJECT_SOURCE_DIR}/cmake/pelcod_brastok.pc.in
               ${PROJECT_BINARY_DIR}/pelcod_brastok.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/pelcod_brastok.pc
        DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)

install(EXPORT PelcoD_BrastokTargets NAMESPACE PelcoD_Brastok::
        DESTINATION ${PELCOD_CMAKE_DIR})
configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/PelcoD_BrastokConfig.cmake.in
  ${PROJECT_BINARY_DIR}/PelcoD_BrastokConfig.cmake INSTALL_DESTINATION ${PELCOD_CMAKE_DIR})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/PelcoD_BrastokConfigVersion.cmake
  COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/PelcoD_BrastokConfig.cmake
              ${PROJECT_BINARY_DIR}/PelcoD_BrastokConfigVersion.cmake
        DESTINATION ${PELCOD_CMAKE_DIR})

# Installs this build into a temporary prefix and builds and runs a small host against the
# installed files, once through pkg-config and once through find_package. Not in sanitizer
# builds: their module needs the sanitizer runtime loaded first, which a plain host does not do.
if(PELCOD_BUILD_TESTS AND NOT PELCOD_SANITIZE)
  add_test(NAME install.host_builds_against_installed_files
    COMMAND ${CMAKE_COMMAND}
      -DBUILD_DIR=${PROJECT_BINARY_DIR}
      -DPREFIX=${PROJECT_BINARY_DIR}/install-check/prefix
      -DWORK=${PROJECT_BINARY_DIR}/install-check
      -DSOURCE=${PROJECT_SOURCE_DIR}/cmake/install_check
      -DCC=${CMAKE_C_COMPILER}
      -P ${PROJECT_SOURCE_DIR}/cmake/install_check/run.cmake)
endif()
