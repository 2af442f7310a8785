# Installs BUILD_DIR into a prefix under WORK and checks what is there as a user meets it
# (checks.cmake): the files, the tools and their pages, and a host program built against them.
include(${CMAKE_CURRENT_LIST_DIR}/checks.cmake)

file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK})
set(prefix ${WORK}/prefix)

run(${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${prefix})
check_installed_files(${prefix})
check_changelog(${prefix})
check_installed_tools(${prefix} ${WORK})
check_host_builds(${prefix} ${WORK})
