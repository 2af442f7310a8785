# Installs BUILD_DIR into PREFIX, then builds and runs the host of this folder against the
# installed files: once with the flags pkg-config gives, once as a CMake project using
# find_package. Fails on any error.
file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK})

function(run)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "failed (${rc}): ${ARGN}\n${out}")
  endif()
  message(STATUS "ok: ${ARGN}")
endfunction()

run(${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${PREFIX})
foreach(f lib/PelcoD_Brastok.so include/PelcoD_Brastok.h lib/pkgconfig/pelcod_brastok.pc
          lib/cmake/PelcoD_Brastok/PelcoD_BrastokConfig.cmake)
  if(NOT EXISTS ${PREFIX}/${f})
    message(FATAL_ERROR "not installed: ${f}")
  endif()
endforeach()

# Through pkg-config.
set(ENV{PKG_CONFIG_PATH} ${PREFIX}/lib/pkgconfig)
execute_process(COMMAND pkg-config --cflags --libs pelcod_brastok
                OUTPUT_VARIABLE flags RESULT_VARIABLE rc OUTPUT_STRIP_TRAILING_WHITESPACE)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "pkg-config does not know pelcod_brastok")
endif()
separate_arguments(flags UNIX_COMMAND "${flags}")
run(${CC} -std=c99 -Wall -Wextra -Werror ${SOURCE}/host.c ${flags} -Wl,-rpath,${PREFIX}/lib
    -o ${WORK}/host-pkgconfig)
run(${WORK}/host-pkgconfig)

# Through find_package.
run(${CMAKE_COMMAND} -S ${SOURCE} -B ${WORK}/cmake-host -DCMAKE_PREFIX_PATH=${PREFIX}
    -DCMAKE_C_COMPILER=${CC} -DCMAKE_BUILD_TYPE=Release)
run(${CMAKE_COMMAND} --build ${WORK}/cmake-host)
run(${WORK}/cmake-host/host)
