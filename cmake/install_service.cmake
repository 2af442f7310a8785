# Installs the gateway's system service, run by `cmake --install` (and so by cpack) once the
# prefix is known: the unit ptzgate.service with the installed program's path in it, and the
# default configuration gate.json.
#
# As GNU's layout has it, an install to /usr keeps its configuration in /etc and its unit where
# Debian 12's systemd looks for packaged units (/lib/systemd/system); an install to another
# prefix keeps both below that prefix (PREFIX/etc, PREFIX/lib/systemd/system), so that a trial
# install never writes outside its folder. DESTDIR (set by cpack) is put in front of either.
#
# Set before this script: PELCOD_SERVICE_SOURCE (packaging/debian), PELCOD_SERVICE_WORK (a
# folder of the build tree), PELCOD_BINDIR (bin, relative to the prefix).
if(CMAKE_INSTALL_PREFIX STREQUAL "/usr")
  set(PTZGATE_CONFIG_DIR /etc/ptzgate)
  set(unit_dir /lib/systemd/system)
else()
  set(PTZGATE_CONFIG_DIR ${CMAKE_INSTALL_PREFIX}/etc/ptzgate)
  set(unit_dir ${CMAKE_INSTALL_PREFIX}/lib/systemd/system)
endif()
set(PTZGATE_PROGRAM ${CMAKE_INSTALL_PREFIX}/${PELCOD_BINDIR}/ptzgate)

configure_file(${PELCOD_SERVICE_SOURCE}/ptzgate.service.in ${PELCOD_SERVICE_WORK}/ptzgate.service
               @ONLY)
file(INSTALL ${PELCOD_SERVICE_WORK}/ptzgate.service DESTINATION ${unit_dir}
     FILE_PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
# It will hold token hashes, so the installed system has it root:ptzgate 0640; but the group does
# not exist yet when dpkg unpacks a first install, so the package ships it 0644 root:root and
# its postinst sets the owner and mode with dpkg-statoverride, which upgrades then keep.
file(INSTALL ${PELCOD_SERVICE_SOURCE}/gate.json DESTINATION ${PTZGATE_CONFIG_DIR}
     FILE_PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
