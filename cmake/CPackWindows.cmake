# CPack configuration of the Windows archive: both DLLs, each with the command-line host and the
# gateway beside it, the public headers and a README for Windows users (packaging/windows/README.txt) in one
# ZIP, gathered from the install rules of the two MinGW builds.
#
#   cmake --workflow --preset mingw-i686 && cmake --workflow --preset mingw-x64
#   cpack --config cmake/CPackWindows.cmake -B build/package
#
# gives build/package/PelcoD_Brastok-<version>-windows.zip:
#   x86/PelcoD_Brastok.dll   (i686, for 32-bit hosts)
#   x86/ptzhost.exe          (drives a camera on a COM port through the DLL beside it)
#   x86/ptzgate.exe          (serves the cameras of COM ports over HTTP and WebSocket)
#   x64/PelcoD_Brastok.dll   (x86_64, for 64-bit hosts)
#   x64/ptzhost.exe
#   x64/ptzgate.exe
#   PelcoD_Brastok.h, pelcod_wire.h, README.txt
get_filename_component(pelcod_source ${CMAKE_CURRENT_LIST_DIR}/.. ABSOLUTE)
set(PELCOD_I686_BUILD ${pelcod_source}/build/mingw-i686)
set(PELCOD_X64_BUILD ${pelcod_source}/build/mingw-x64)

file(STRINGS ${pelcod_source}/CMakeLists.txt pelcod_project REGEX "^project\\(PelcoD_Brastok VERSION")
string(REGEX REPLACE ".*VERSION ([0-9.]+).*" "\\1" pelcod_version "${pelcod_project}")

set(CPACK_GENERATOR ZIP)
set(CPACK_PACKAGE_NAME PelcoD_Brastok)
set(CPACK_PACKAGE_VERSION ${pelcod_version})
set(CPACK_PACKAGE_DESCRIPTION "Pelco-D PTZ driver module for 32- and 64-bit Windows hosts")
set(CPACK_PACKAGE_VENDOR "PelcoD_Brastok")
set(CPACK_PACKAGE_FILE_NAME PelcoD_Brastok-${pelcod_version}-windows)
set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY OFF)
set(CPACK_CMAKE_GENERATOR Ninja)  # what the presets configure with
# Each build installs its DLL, ptzhost.exe and ptzgate.exe into its own folder (x86/ or x64/) and the header
# and README at the top; the second build's copies of those are the same files.
set(CPACK_INSTALL_CMAKE_PROJECTS
    "${PELCOD_I686_BUILD};PelcoD_Brastok;ALL;/"
    "${PELCOD_X64_BUILD};PelcoD_Brastok;ALL;/")
