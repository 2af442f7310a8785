# Makes the Debian package of BUILD_DIR with cpack, checks its control data and its contents,
# unpacks it into a scratch root under WORK (dpkg -x, as a package manager would, without
# touching the system) and checks the unpacked files as install_check.cmake checks an install.
include(${CMAKE_CURRENT_LIST_DIR}/checks.cmake)

file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK})

run(${CPACK} -G DEB --config ${BUILD_DIR}/CPackConfig.cmake -B ${WORK}/package)
output_of(arch dpkg --print-architecture)
string(STRIP "${arch}" arch)
set(deb ${WORK}/package/pelcod-brastok_${VERSION}_${arch}.deb)
if(NOT EXISTS ${deb})
  file(GLOB made ${WORK}/package/*.deb)
  message(FATAL_ERROR "cpack made no ${deb} (made: ${made})")
endif()

# The control file: the fields a package manager decides by.
output_of(control dpkg-deb -I ${deb} control)
foreach(field "Package: pelcod-brastok" "Version: ${VERSION}" "Architecture: ${arch}"
              "Description: ${DESCRIPTION}")
  expect_text("\n${control}" "\n${field}\n" "the package's control file")
endforeach()
# The libraries the module and the tools link, as dpkg-shlibdeps found them.
if(NOT control MATCHES "\nDepends: [^\n]*libc6 \\(>= [0-9.]+\\)")
  message(FATAL_ERROR "the package does not depend on the C library:\n${control}")
endif()
if(NOT control MATCHES "\nMaintainer: [^\n]+")
  message(FATAL_ERROR "the package names no maintainer:\n${control}")
endif()
message(STATUS "ok: control data of ${deb}")

# Everything lives under /usr but the gateway's unit, where Debian 12's systemd looks for a
# package's units, and its configuration; nothing of the build tree or of the staging area is in
# it.
output_of(listing dpkg-deb -c ${deb})
string(REGEX MATCHALL "\\./[^\n]*" paths "${listing}")
set(outside_usr "^\\./(usr/.*)?$")
if(GATE)
  set(outside_usr "^\\./((usr|etc/ptzgate|lib/systemd/system)/.*|etc/|lib/|lib/systemd/)?$")
endif()
foreach(path ${paths})
  if(NOT path MATCHES "${outside_usr}")
    message(FATAL_ERROR "the package installs outside /usr: ${path}")
  endif()
endforeach()

# lintian, as Debian's archive would run it: no error and no warning. The package is checked as
# made; an override would stand in the package with its reason.
execute_process(COMMAND ${LINTIAN} --no-cfg ${deb} RESULT_VARIABLE rc OUTPUT_VARIABLE out
                ERROR_VARIABLE err)
string(REGEX MATCHALL "(^|\n)[EW]: [^\n]*" faults "${out}")
if(NOT rc EQUAL 0 OR faults)
  message(FATAL_ERROR "lintian ${deb} (exit ${rc}):\n${out}${err}")
endif()
message(STATUS "ok: lintian finds no error and no warning in ${deb}")

# The gateway's configuration is a conffile, kept through upgrades as the admin left it, and
# made readable only to the gateway's group after the user exists.
if(GATE)
  output_of(conffiles dpkg-deb -I ${deb} conffiles)
  expect_text("${conffiles}" "/etc/ptzgate/gate.json\n" "the package's conffiles")
  output_of(postinst dpkg-deb -I ${deb} postinst)
  expect_text("${postinst}" "dpkg-statoverride --update --add root ptzgate 0640" "postinst")
endif()

run(dpkg -x ${deb} ${WORK}/root)
if(GATE)
  check_service_unit(${WORK}/root/lib/systemd/system/ptzgate.service /etc/ptzgate/gate.json
                     /usr/bin/ptzgate)
  check_default_config(${WORK}/root/usr/bin/ptzgate ${WORK}/root/etc/ptzgate/gate.json)
endif()
check_installed_files(${WORK}/root/usr)
check_changelog(${WORK}/root/usr)
check_installed_tools(${WORK}/root/usr ${WORK})
check_host_builds(${WORK}/root/usr ${WORK})
