# ptzhost's help and its manual page as a person reads them at a terminal of 80 columns: no line
# wider, and the page has the sections a manual page reader looks for.
#
#   cmake -DPROGRAM=ptzhost -DPAGE=ptzhost.1 -P help_width_check.cmake
cmake_policy(VERSION 3.25)

set(columns 80)

# Fails naming every line of `text` wider than `columns`.
function(check_width what text)
  # List syntax aside: semicolons and brackets become characters of the same width.
  string(REPLACE ";" "," text "${text}")
  string(REPLACE "[" "(" text "${text}")
  string(REPLACE "]" ")" text "${text}")
  string(REPLACE "\n" ";" lines "${text}")
  set(wide "")
  foreach(line IN LISTS lines)
    string(LENGTH "${line}" length)
    if(length GREATER columns)
      string(APPEND wide "\n  ${length}: ${line}")
    endif()
  endforeach()
  if(NOT wide STREQUAL "")
    message(FATAL_ERROR "${what} has lines over ${columns} columns:${wide}")
  endif()
  message(STATUS "ok: ${what} fits ${columns} columns")
endfunction()

execute_process(COMMAND ${PROGRAM} --help RESULT_VARIABLE rc OUTPUT_VARIABLE help)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "${PROGRAM} --help failed (${rc})")
endif()
check_width("${PROGRAM} --help" "${help}")

# As man shows it at 80 columns, in plain characters (no overstriking for bold or underline).
execute_process(COMMAND groff -man -Tascii -rLL=${columns}n -P-cbou ${PAGE}
                RESULT_VARIABLE rc OUTPUT_VARIABLE page ERROR_VARIABLE err)
if(NOT rc EQUAL 0 OR NOT err STREQUAL "")
  message(FATAL_ERROR "groff cannot show ${PAGE} (${rc}): ${err}")
endif()
check_width("${PAGE}" "${page}")
foreach(section EXAMPLES FILES "EXIT STATUS" "SEE ALSO")
  if(NOT page MATCHES "\n${section}\n")
    message(FATAL_ERROR "${PAGE} has no ${section} section")
  endif()
endforeach()
if(NOT page MATCHES "\nFILES\n +\\./ini/PTZ\\.ini ")
  message(FATAL_ERROR "${PAGE} does not name ./ini/PTZ.ini under FILES")
endif()
message(STATUS "ok: ${PAGE} has EXAMPLES, FILES, EXIT STATUS and SEE ALSO")
