# Fails unless the module's dynamic symbol table defines exactly the three host entry points.
#   cmake -DNM=<nm> -DMODULE=<PelcoD_Brastok.so> -P check_exports.cmake
if(NOT NM OR NOT MODULE)
  message(FATAL_ERROR "usage: cmake -DNM=<nm> -DMODULE=<module> -P check_exports.cmake")
endif()

execute_process(COMMAND ${NM} -D --defined-only ${MODULE}
  OUTPUT_VARIABLE listing ERROR_VARIABLE errors RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "${NM} failed on ${MODULE} (${status}): ${errors}")
endif()

set(defined "")
string(REPLACE "\n" ";" lines "${listing}")
foreach(line IN LISTS lines)
  if(line STREQUAL "")
    continue()
  endif()
  # "<value> <type> <name>[@version]"; absolute symbols may come without a value.
  if(NOT line MATCHES "^([0-9a-fA-F]+ +)?[A-Za-z] +([^ @]+)")
    message(FATAL_ERROR "unexpected line from ${NM}: '${line}'")
  endif()
  list(APPEND defined "${CMAKE_MATCH_2}")
endforeach()
list(SORT defined)

set(expected FactroyCXDrv GetCommParamEx GetDrvInfo)
if(NOT defined STREQUAL expected)
  message(FATAL_ERROR "${MODULE} defines [${defined}], expected exactly [${expected}]")
endif()
message(STATUS "exports: ${defined}")
