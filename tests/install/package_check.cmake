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

# Everything lives under /usr; nothing of the build tree or of the staging area is in it.
output_of(listing dpkg-deb -c ${deb})
string(REGEX MATCHALL "\\./[^\n]*" paths "${listing}")
foreach(path ${paths})
  if(NOT path MATCHES "^\\./(usr/.*)?$")
    message(FATAL_ERROR "the package installs outside /usr: ${path}")
  endif()
endforeach()

run(dpkg -x ${deb} ${WORK}/root)
check_installed_files(${WORK}/root/usr)
check_changelog(${WORK}/root/usr)
check_installed_tools(${WORK}/root/usr ${WORK})
check_host_builds(${WORK}/root/usr ${WORK})
