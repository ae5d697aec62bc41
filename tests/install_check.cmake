# Installs the build into a scratch DESTDIR and checks what lands there:
#   cmake -DBUILD_DIR=... -DSCRATCH=... -P install_check.cmake
set(prefix /usr/local)
set(root "${SCRATCH}${prefix}")
file(REMOVE_RECURSE "${SCRATCH}")

execute_process(COMMAND ${CMAKE_COMMAND} -E env DESTDIR=${SCRATCH}
                        ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${prefix}
                RESULT_VARIABLE failed OUTPUT_QUIET)
if(failed)
  message(FATAL_ERROR "cmake --install failed")
endif()

foreach(file bin/Swaptext share/man/man1/Swaptext.1 share/doc/swaptext/README.md
             share/doc/swaptext/LICENSE)
  if(NOT EXISTS "${root}/${file}")
    message(FATAL_ERROR "not installed: ${file}")
  endif()
endforeach()

# The installed program runs: with no arguments it gives its usage lines and status 4.
execute_process(COMMAND "${root}/bin/Swaptext" RESULT_VARIABLE status OUTPUT_VARIABLE said)
if(NOT status EQUAL 4 OR NOT said MATCHES "^Parameters not found")
  message(FATAL_ERROR "installed Swaptext answered ${status}: ${said}")
endif()

# The manual page renders without a single warning.
find_program(GROFF groff REQUIRED)
execute_process(COMMAND ${GROFF} -man -ww -z "${root}/share/man/man1/Swaptext.1"
                RESULT_VARIABLE failed ERROR_VARIABLE warnings)
if(failed OR NOT warnings STREQUAL "")
  message(FATAL_ERROR "groff on the manual page: ${warnings}")
endif()
file(REMOVE_RECURSE "${SCRATCH}")
