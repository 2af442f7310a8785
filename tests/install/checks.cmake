# What every check of installed files does, whether they came from `cmake --install` or from the
# Debian package: the files are where a user looks for them, the installed tools run and find
# the installed module, their manual pages say what their --help says, and a host program builds
# against the files through pkg-config and through find_package.
#
# Each function fails the check (FATAL_ERROR) with the command and its output.

function(run)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "failed (${rc}): ${ARGN}\n${out}")
  endif()
  message(STATUS "ok: ${ARGN}")
endfunction()

# Runs a command that must succeed and gives its standard output.
function(output_of var)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "failed (${rc}): ${ARGN}\n${out}${err}")
  endif()
  set(${var} "${out}" PARENT_SCOPE)
endfunction()

function(expect_text text wanted what)
  string(FIND "${text}" "${wanted}" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "${what} does not say \"${wanted}\":\n${text}")
  endif()
endfunction()

# TOOLS tells whether the build made the two tools.
function(check_installed_files prefix)
  set(files ${MODULE_DIR}/PelcoD_Brastok.so include/PelcoD_Brastok.h include/pelcod_wire.h
            ${LIBDIR}/pkgconfig/pelcod_brastok.pc
            ${LIBDIR}/cmake/PelcoD_Brastok/PelcoD_BrastokConfig.cmake)
  list(APPEND files share/doc/pelcod-brastok/README.md share/doc/pelcod-brastok/copyright
                    share/doc/pelcod-brastok/changelog.gz)
  if(TOOLS)
    list(APPEND files bin/ptzhost bin/ptzsim share/man/man1/ptzhost.1.gz
                      share/man/man1/ptzsim.1.gz)
  endif()
  # GATE: the build made the gateway too (it needs Boost and OpenSSL).
  if(GATE)
    list(APPEND files bin/ptzgate share/man/man1/ptzgate.1.gz)
  endif()
  foreach(f ${files})
    if(NOT EXISTS ${prefix}/${f})
      message(FATAL_ERROR "not installed: ${f}")
    endif()
  endforeach()
endfunction()

# The changelog is gzip data whose latest entry is this version, in the form Debian's tools read.
function(check_changelog prefix)
  output_of(text gzip -dc ${prefix}/share/doc/pelcod-brastok/changelog.gz)
  if(NOT text MATCHES "^pelcod-brastok \\(${VERSION}\\) [a-z]+; urgency=[a-z]+\n")
    string(REGEX MATCH "^[^\n]*" first "${text}")
    message(FATAL_ERROR "the changelog's latest entry is not version ${VERSION}: ${first}")
  endif()
  message(STATUS "ok: the changelog starts at version ${VERSION}")
endfunction()

# Every line of the tool's --help, but for the section headings that become the page's own,
# stands as a line of the page as man shows it.
function(check_man_page program page)
  output_of(help ${program} --help)
  output_of(roff gzip -dc ${page})
  string(REGEX REPLACE "\n\\.[^\n]*" "" text "\n${roff}")
  string(REPLACE "\\-" "-" text "${text}")
  string(REPLACE "\\&" "" text "${text}")
  string(REPLACE "\\e" "\\" text "${text}")
  string(APPEND text "\n")
  string(REGEX REPLACE "^Usage: " "" help "${help}")
  while(NOT help STREQUAL "")
    string(FIND "${help}" "\n" end)
    if(end EQUAL -1)
      set(line "${help}")
      set(help "")
    else()
      string(SUBSTRING "${help}" 0 ${end} line)
      math(EXPR next "${end} + 1")
      string(SUBSTRING "${help}" ${next} -1 help)
    endif()
    if(NOT line STREQUAL "" AND NOT line MATCHES "^[A-Z][A-Za-z ]*:$")
      string(FIND "${text}" "\n${line}\n" at)
      if(at EQUAL -1)
        message(FATAL_ERROR "${page} lacks this line of ${program} --help:\n${line}")
      endif()
    endif()
  endwhile()
  message(STATUS "ok: ${page} says what ${program} --help says")
endfunction()

# The installed ptzhost, run from a scratch directory with no module named, loads the module
# installed beside it, says so, and pans the camera left and stops it.
function(check_installed_tools prefix work)
  if(NOT TOOLS)
    return()
  endif()
  file(REAL_PATH ${prefix} prefix)
  file(MAKE_DIRECTORY ${work}/run)
  execute_process(COMMAND ${prefix}/bin/ptzhost --dry-run left stop WORKING_DIRECTORY ${work}/run
                  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "installed ptzhost failed (${rc}):\n${out}${err}")
  endif()
  set(description "PELCO-D,Brastok Pelco-D protocol(2400bps)")
  expect_text("${out}"
    "module: ${description} (${prefix}/${MODULE_DIR}/PelcoD_Brastok.so, installed beside ptzhost)\n"
    "installed ptzhost")
  expect_text("${out}" "FF 01 00 04 31 31 67  address 1: pan left 49\n" "installed ptzhost")
  expect_text("${out}" "FF 01 00 00 00 00 01  address 1: stop\n" "installed ptzhost")
  message(STATUS "ok: ${prefix}/bin/ptzhost --dry-run left stop")

  output_of(out ${prefix}/bin/ptzhost --version)
  expect_text("${out}" "ptzhost (PelcoD_Brastok) ${VERSION}\n" "ptzhost --version")
  expect_text("${out}" "module: ${description} (${prefix}/${MODULE_DIR}/PelcoD_Brastok.so"
              "ptzhost --version")
  output_of(out ${prefix}/bin/ptzsim --version)
  expect_text("${out}" "ptzsim (PelcoD_Brastok) ${VERSION}\n" "ptzsim --version")

  set(tools ptzhost ptzsim)
  if(GATE)
    output_of(out ${prefix}/bin/ptzgate --version)
    expect_text("${out}" "ptzgate (PelcoD_Brastok) ${VERSION}\n" "ptzgate --version")
    expect_text("${out}" "module: ${description} (${prefix}/${MODULE_DIR}/PelcoD_Brastok.so"
                "ptzgate --version")
    list(APPEND tools ptzgate)
  endif()
  foreach(tool ${tools})
    check_man_page(${prefix}/bin/${tool} ${prefix}/share/man/man1/${tool}.1.gz)
  endforeach()
endfunction()

# The host program of host/ built and run against the files under `prefix`: once with the
# flags pkg-config gives, once as a CMake project using find_package.
function(check_host_builds prefix work)
  set(ENV{PKG_CONFIG_PATH} ${prefix}/${LIBDIR}/pkgconfig)
  execute_process(COMMAND pkg-config --cflags --libs pelcod_brastok
                  OUTPUT_VARIABLE flags RESULT_VARIABLE rc OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "pkg-config does not know pelcod_brastok")
  endif()
  separate_arguments(flags UNIX_COMMAND "${flags}")
  # The flags alone: they carry where the module is found at run time.
  run(${CC} -std=c99 -Wall -Wextra -Werror ${SOURCE}/host/host.c ${flags} -o ${work}/host-pkgconfig)
  run(${work}/host-pkgconfig)

  check_readme_example(${prefix} ${work}/readme-example)

  run(${CMAKE_COMMAND} -S ${SOURCE}/host -B ${work}/cmake-host -DCMAKE_PREFIX_PATH=${prefix}
      -DCMAKE_C_COMPILER=${CC} -DCMAKE_BUILD_TYPE=Release)
  run(${CMAKE_COMMAND} --build ${work}/cmake-host)
  run(${work}/cmake-host/host)
endfunction()

# The text of the first block fenced as ```kind in `text`.
function(fenced_block text kind var)
  string(FIND "${text}" "\n```${kind}\n" start)
  if(start EQUAL -1)
    message(FATAL_ERROR "README.md: no ```${kind} block in the host example's section")
  endif()
  string(LENGTH "\n```${kind}\n" skip)
  math(EXPR start "${start} + ${skip}")
  string(SUBSTRING "${text}" ${start} -1 text)
  string(FIND "${text}" "```\n" end)
  string(SUBSTRING "${text}" 0 ${end} block)
  set(${var} "${block}" PARENT_SCOPE)
endfunction()

# The README's host example exactly as a reader copies it: its source saved as host.cpp, its
# shell lines run in that folder with pkg-config finding the files under `prefix`; what the
# program prints must be what the README shows, with nothing on standard error (no warning).
function(check_readme_example prefix work)
  file(READ ${README} readme)
  set(heading "\n## Using the module from a program\n")
  string(FIND "${readme}" "${heading}" start)
  if(start EQUAL -1)
    message(FATAL_ERROR "README.md has no section \"${heading}\"")
  endif()
  string(SUBSTRING "${readme}" ${start} -1 section)
  string(LENGTH "${heading}" skip)
  string(SUBSTRING "${section}" ${skip} -1 section)
  string(FIND "${section}" "\n## " end)
  string(SUBSTRING "${section}" 0 ${end} section)
  fenced_block("${section}" "c++" source)
  fenced_block("${section}" "sh" commands)
  fenced_block("${section}" "text" expected)

  file(REMOVE_RECURSE ${work})
  file(MAKE_DIRECTORY ${work})
  file(WRITE ${work}/host.cpp "${source}")
  file(WRITE ${work}/commands.sh "set -eu\n${commands}")
  set(ENV{PKG_CONFIG_PATH} ${prefix}/${LIBDIR}/pkgconfig)
  set(ENV{LC_ALL} C)  # the description's English text
  execute_process(COMMAND bash ${work}/commands.sh WORKING_DIRECTORY ${work}
                  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT rc EQUAL 0 OR NOT err STREQUAL "" OR NOT out STREQUAL expected)
    message(FATAL_ERROR "README.md's host example, run as its section says (exit ${rc}):\n"
                        "${commands}\nprinted:\n${out}${err}\ninstead of:\n${expected}")
  endif()
  message(STATUS "ok: README.md's host example builds against ${prefix} and prints its lines")
endfunction()

# The gateway's unit as installed: it starts `program` on `config`, checks the file before the
# start and each reload, and runs as its own user.
function(check_service_unit unit config program)
  if(NOT EXISTS ${unit})
    message(FATAL_ERROR "not installed: ${unit}")
  endif()
  file(READ ${unit} text)
  foreach(line "Type=notify" "User=ptzgate" "StateDirectory=ptzgate" "Restart=on-failure"
               "ExecStartPre=${program} --check-config ${config}"
               "ExecStart=${program} --config ${config} --state-dir \${STATE_DIRECTORY}"
               "ExecReload=${program} --check-config ${config}"
               "ExecReload=/bin/kill -HUP $MAINPID")
    expect_text("\n${text}" "\n${line}\n" "${unit}")
  endforeach()
  message(STATUS "ok: ${unit} starts ${program} on ${config}")
endfunction()

# The configuration as shipped (loopback, no lines) passes the program's own check, silently.
function(check_default_config program config)
  execute_process(COMMAND ${program} --check-config ${config}
                  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
  if(NOT rc EQUAL 0 OR NOT out STREQUAL "")
    message(FATAL_ERROR "${program} --check-config ${config} (exit ${rc}):\n${out}")
  endif()
  message(STATUS "ok: ${program} --check-config ${config}")
endfunction()
