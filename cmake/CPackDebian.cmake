# The Debian package of a POSIX build: everything its install rules put in place, under /usr,
# with the gateway's service in /lib/systemd/system and its configuration in /etc/ptzgate.
#
#   cmake --workflow --preset linux && cpack --preset deb
#
# gives build/package/pelcod-brastok_<version>_<architecture>.deb. Its dependencies are the
# libraries that the module and the tools link, as dpkg-shlibdeps finds them, and what the
# maintainer scripts and the unit call.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME pelcod-brastok)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR PelcoD_Brastok)
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY ${PROJECT_DESCRIPTION})
# Debian shows the long description as it stands, on 80 columns.
string(CONCAT CPACK_PACKAGE_DESCRIPTION
    "A host application loads the module (PelcoD_Brastok.so) to drive pan-tilt-zoom\n"
    "cameras that speak Pelco-D over a serial line. With the module come its C\n"
    "header, a pkg-config file, a CMake package, and the tools: ptzhost, a\n"
    "command-line host for a real serial line, ptzsim, a simulated camera on a\n"
    "pseudo-terminal, and ptzgate, a gateway that serves every camera of every line\n"
    "to browsers and programs over HTTP and WebSocket, as the system service\n"
    "ptzgate.service.")
# The install script of the service chooses /etc and /lib/systemd/system by the prefix, which
# it sees only when cpack installs with DESTDIR (the prefix itself then being /usr).
set(CPACK_SET_DESTDIR ON)
set(CPACK_INSTALL_PREFIX /usr)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
# The maintainer is the one who signed the changelog's latest entry.
file(STRINGS ${PROJECT_SOURCE_DIR}/packaging/debian/changelog pelcod_signoff REGEX "^ -- " LIMIT_COUNT 1)
string(REGEX REPLACE "^ -- (.*>)  .*$" "\\1" CPACK_DEBIAN_PACKAGE_MAINTAINER "${pelcod_signoff}")
set(CPACK_DEBIAN_PACKAGE_SECTION misc)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# adduser makes the gateway's user; deb-systemd-helper enables its unit; the unit's reload
# signals it with kill.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "adduser, init-system-helpers (>= 1.54~), procps")
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA
  ${PROJECT_SOURCE_DIR}/packaging/debian/conffiles
  ${PROJECT_SOURCE_DIR}/packaging/debian/postinst
  ${PROJECT_SOURCE_DIR}/packaging/debian/prerm
  ${PROJECT_SOURCE_DIR}/packaging/debian/postrm)
# Maintainer scripts executable, the conffile list not, as dpkg and lintian want them.
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_STRIP_FILES ON)
include(CPack)
