# Where an install puts the module, chosen once for the build tree, the install rules and the
# tools that look for the module beside them.
#
# The module is a plug-in that hosts load by path, not a library for the dynamic linker to find:
# it lives in a folder of its own below the architecture's library folder
# (lib/x86_64-linux-gnu/pelcod-brastok/), as Debian keeps private libraries, so that it needs no
# soname version and no ldconfig run. The architecture's folder holds the pkg-config file and
# the CMake package too, whatever the prefix, so that the Debian package and an install under
# /usr/local are laid out alike.
if(WIN32)
  return()
endif()
include(GNUInstallDirs)
if(CMAKE_LIBRARY_ARCHITECTURE)
  set(PELCOD_LIBDIR lib/${CMAKE_LIBRARY_ARCHITECTURE})
else()
  set(PELCOD_LIBDIR lib)
endif()
set(PELCOD_MODULE_DIR ${PELCOD_LIBDIR}/pelcod-brastok)
