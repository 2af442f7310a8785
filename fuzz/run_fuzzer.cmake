# Runs one fuzzer for a bounded time from a copy of its committed seed corpus (the copy grows,
# the committed corpus stays as it is). Any crash, leak or sanitizer report fails the test; the
# input that caused it is left in WORK as crash-* (or leak-*, timeout-*).
#   cmake -DFUZZER=<exe> -DSEEDS=<dir> -DDICT=<file> -DMAX_LEN=<bytes> -DWORK=<dir> -DSECONDS=<n>
#         -P run_fuzzer.cmake
file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK}/corpus)
file(GLOB seeds ${SEEDS}/*)
file(COPY ${seeds} DESTINATION ${WORK}/corpus)
execute_process(
  COMMAND ${FUZZER} -max_total_time=${SECONDS} -timeout=10 -rss_limit_mb=2048 -max_len=${MAX_LEN}
          -dict=${DICT} -entropic_scale_per_exec_time=1 -print_final_stats=1
          -artifact_prefix=${WORK}/ ${WORK}/corpus
  WORKING_DIRECTORY ${WORK}
  RESULT_VARIABLE rc
  OUTPUT_VARIABLE out
  ERROR_VARIABLE out)
# The last status lines and the final statistics, for the log.
string(REGEX MATCHALL "#[0-9]+[^\n]*(DONE|pulse)[^\n]*|stat::[^\n]*" summary "${out}")
foreach(line ${summary})
  message(STATUS "${line}")
endforeach()
if(NOT rc EQUAL 0)
  message("${out}")
  message(FATAL_ERROR "fuzzer failed (exit ${rc}); artifacts in ${WORK}")
endif()
