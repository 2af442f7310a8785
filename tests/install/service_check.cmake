# Installs BUILD_DIR into a prefix under WORK and checks the gateway's service there as systemd
# would read it: the unit names this install's program and configuration, the default
# configuration passes the program's own check, `systemd-analyze verify` says nothing (the
# man page it names found in this install), and the offline security review rates the unit's
# exposure at most 2.0 (its figure is printed).
include(${CMAKE_CURRENT_LIST_DIR}/checks.cmake)

file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK})
set(prefix ${WORK}/prefix)
run(${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${prefix})
file(REAL_PATH ${prefix} prefix)
set(unit ${prefix}/lib/systemd/system/ptzgate.service)
check_service_unit(${unit} ${prefix}/etc/ptzgate/gate.json ${prefix}/bin/ptzgate)
check_default_config(${prefix}/bin/ptzgate ${prefix}/etc/ptzgate/gate.json)

set(ENV{MANPATH} ${prefix}/share/man)
execute_process(COMMAND ${SYSTEMD_ANALYZE} verify ${unit}
                RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
if(NOT rc EQUAL 0 OR NOT out STREQUAL "")
  message(FATAL_ERROR "systemd-analyze verify ${unit} (exit ${rc}):\n${out}")
endif()
message(STATUS "ok: systemd-analyze verify says nothing of ${unit}")

execute_process(COMMAND ${SYSTEMD_ANALYZE} security --offline=true --no-pager ${unit}
                RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT out MATCHES "Overall exposure level for ptzgate.service: ([0-9]+)\\.([0-9])")
  message(FATAL_ERROR "systemd-analyze security gave no overall exposure (exit ${rc}):\n"
                      "${out}${err}")
endif()
set(exposure "${CMAKE_MATCH_1}.${CMAKE_MATCH_2}")
math(EXPR tenths "${CMAKE_MATCH_1} * 10 + ${CMAKE_MATCH_2}")
if(tenths GREATER 20)
  message(FATAL_ERROR "the unit's exposure is ${exposure}, above 2.0:\n${out}")
endif()
message(STATUS "ok: the unit's exposure is ${exposure} (at most 2.0)")
