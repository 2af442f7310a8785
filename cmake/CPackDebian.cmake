# The Debian package of a POSIX build: everything its install rules put in place, under /usr.
#
#   cmake --workflow --preset linux && cpack --preset deb
#
# gives build/package/pelcod-brastok_<version>_<architecture>.deb. Its dependencies are the
# libraries that the module and the tools link, as dpkg-shlibdeps finds them.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME pelcod-brastok)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR PelcoD_Brastok)
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY ${PROJECT_DESCRIPTION})
string(CONCAT CPACK_PACKAGE_DESCRIPTION
    "A host application loads the module (PelcoD_Brastok.so) to drive pan-tilt-zoom cameras that\n"
    "speak Pelco-D over a serial line. With the module come its C header, a pkg-config file, a\n"
    "CMake package, and the tools: ptzhost, a command-line host for a real serial line,\n"
    "ptzsim, a simulated camera on a pseudo-terminal, and ptzgate, a gateway that serves every\n"
    "camera of every line to browsers and programs over HTTP and WebSocket.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "PelcoD_Brastok developers")
set(CPACK_DEBIAN_PACKAGE_SECTION misc)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_STRIP_FILES ON)
include(CPack)
