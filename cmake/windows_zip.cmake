# The Windows archive: both DLLs, the public header and the README in one ZIP.
#
#   cmake --build build/mingw-i686 && cmake --build build/mingw-x64
#   cmake -P cmake/windows_zip.cmake
#
# gives build/PelcoD_Brastok-<version>-windows.zip:
#   PelcoD_Brastok-<version>-windows/x86/PelcoD_Brastok.dll   (i686, for 32-bit hosts)
#   PelcoD_Brastok-<version>-windows/x64/PelcoD_Brastok.dll   (x86_64, for 64-bit hosts)
#   PelcoD_Brastok-<version>-windows/PelcoD_Brastok.h
#   PelcoD_Brastok-<version>-windows/README.md
# Other build folders: -DI686_BUILD=<dir> -DX64_BUILD=<dir>; output folder: -DOUTPUT_DIR=<dir>.
get_filename_component(source ${CMAKE_CURRENT_LIST_DIR}/.. ABSOLUTE)
if(NOT I686_BUILD)
  set(I686_BUILD ${source}/build/mingw-i686)
endif()
if(NOT X64_BUILD)
  set(X64_BUILD ${source}/build/mingw-x64)
endif()
if(NOT OUTPUT_DIR)
  set(OUTPUT_DIR ${source}/build)
endif()

file(STRINGS ${source}/CMakeLists.txt project_line REGEX "^project\\(PelcoD_Brastok VERSION")
string(REGEX REPLACE ".*VERSION ([0-9.]+).*" "\\1" version "${project_line}")
set(name PelcoD_Brastok-${version}-windows)

foreach(dll ${I686_BUILD}/module/PelcoD_Brastok.dll ${X64_BUILD}/module/PelcoD_Brastok.dll)
  if(NOT EXISTS ${dll})
    message(FATAL_ERROR "missing ${dll}: build the two MinGW presets first")
  endif()
endforeach()

set(stage ${OUTPUT_DIR}/windows-zip-stage)
file(REMOVE_RECURSE ${stage})
file(COPY ${I686_BUILD}/module/PelcoD_Brastok.dll DESTINATION ${stage}/${name}/x86)
file(COPY ${X64_BUILD}/module/PelcoD_Brastok.dll DESTINATION ${stage}/${name}/x64)
file(COPY ${source}/include/PelcoD_Brastok.h ${source}/README.md DESTINATION ${stage}/${name})
execute_process(COMMAND ${CMAKE_COMMAND} -E tar cf ${OUTPUT_DIR}/${name}.zip --format=zip ${name}
                WORKING_DIRECTORY ${stage} RESULT_VARIABLE rc)
file(REMOVE_RECURSE ${stage})
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "could not write ${OUTPUT_DIR}/${name}.zip")
endif()
message(STATUS "wrote ${OUTPUT_DIR}/${name}.zip")
