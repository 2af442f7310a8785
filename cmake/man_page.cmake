# Writes a tool's manual page from its own --help text, so that the two never differ:
#
#   cmake -DPROGRAM=path/to/tool -DNAME=tool -DVERSION=x.y.z -DOUTPUT=tool.1.gz -P man_page.cmake
#
# The help text's first line ("Usage: ...") becomes the synopsis, its first sentence the name
# line, and every other line is kept as it is, unfilled; a line such as "Options:" starts a
# section of that name. EXTRA, when given, is a text file in the same form whose sections follow
# the help text's: what a page says beyond the program's own help (ptzgate as a service).
# OUTPUT is compressed as Debian installs manual pages (gzip -9n: the best compression, no name
# or time stamp, so that two builds give the same bytes); the plain page is written beside it
# without the .gz.
cmake_policy(VERSION 3.25)

execute_process(COMMAND ${PROGRAM} --help RESULT_VARIABLE rc OUTPUT_VARIABLE help ERROR_VARIABLE err)
if(NOT rc EQUAL 0 OR help STREQUAL "")
  message(FATAL_ERROR "${PROGRAM} --help failed (${rc}): ${err}")
endif()

# Semicolons and brackets would be taken for list syntax while the text is split into lines.
string(REPLACE ";" "@semicolon@" help "${help}")
string(REPLACE "[" "@open@" help "${help}")
string(REPLACE "]" "@close@" help "${help}")
if(EXTRA)
  file(READ ${EXTRA} extra)
  string(APPEND help "\n${extra}")
endif()
string(REGEX REPLACE "\n+$" "" help "${help}")
string(REPLACE "\n" ";" lines "${help}")

function(roff_text out text)
  string(REPLACE "\\" "\\e" text "${text}")
  string(REPLACE "-" "\\-" text "${text}")
  string(REPLACE "@semicolon@" ";" text "${text}")
  string(REPLACE "@open@" "[" text "${text}")
  string(REPLACE "@close@" "]" text "${text}")
  # A line starting with a dot or an apostrophe would be read as a request.
  if(text MATCHES "^[.']")
    set(text "\\&${text}")
  endif()
  set(${out} "${text}" PARENT_SCOPE)
endfunction()

list(POP_FRONT lines usage)
if(NOT usage MATCHES "^Usage: (.*)$")
  message(FATAL_ERROR "${PROGRAM} --help does not start with a Usage: line")
endif()
roff_text(synopsis "${CMAKE_MATCH_1}")
list(GET lines 0 first)
string(REGEX REPLACE "\\.( .*)?$" "" summary "${first}")
string(SUBSTRING "${summary}" 0 1 initial)
string(TOLOWER "${initial}" initial)
string(SUBSTRING "${summary}" 1 -1 rest)
roff_text(summary "${initial}${rest}")

string(TOUPPER "${NAME}" title)
set(page ".TH ${title} 1 \"\" \"PelcoD_Brastok ${VERSION}\" \"User Commands\"\n")
string(APPEND page ".SH NAME\n${NAME} \\- ${summary}\n")
string(APPEND page ".SH SYNOPSIS\n.nf\n${synopsis}\n.fi\n")
string(APPEND page ".SH DESCRIPTION\n.nf\n")
set(blank "")
foreach(line IN LISTS lines)
  if(line STREQUAL "")
    string(APPEND blank "\n")
  elseif(line MATCHES "^([A-Z][A-Za-z ]*):$")
    string(TOUPPER "${CMAKE_MATCH_1}" section)
    string(APPEND page ".fi\n.SH ${section}\n.nf\n")
    set(blank "")
  else()
    roff_text(text "${line}")
    string(APPEND page "${blank}${text}\n")
    set(blank "")
  endif()
endforeach()
string(APPEND page ".fi\n")

string(REGEX REPLACE "\\.gz$" "" plain "${OUTPUT}")
file(WRITE ${plain} "${page}")
execute_process(COMMAND gzip -9n -c ${plain} OUTPUT_FILE ${OUTPUT} RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "gzip failed (${rc}) on ${plain}")
endif()
