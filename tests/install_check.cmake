# Installs the build into a scratch DESTDIR and checks what lands there:
#   cmake -DBUILD_DIR=... -DSCRATCH=... [-DWINDOWS=ON] -P install_check.cmake
# WINDOWS: the files of the Windows zip, whose texts have Windows line ends.
if(WINDOWS)
  file(REMOVE_RECURSE "${SCRATCH}")
  execute_process(COMMAND ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${SCRATCH}
                  RESULT_VARIABLE failed OUTPUT_QUIET)
  if(failed)
    message(FATAL_ERROR "cmake --install failed")
  endif()
  file(GLOB installed RELATIVE "${SCRATCH}" "${SCRATCH}/*")
  list(SORT installed)
  if(NOT installed STREQUAL "LICENSE.txt;README.txt;Swaptext.exe")
    message(FATAL_ERROR "the zip would hold: ${installed}")
  endif()
  foreach(text README.txt LICENSE.txt)
    file(READ "${SCRATCH}/${text}" content HEX)
    string(REGEX REPLACE "0d0a" "" lone "${content}")
    if(lone MATCHES "^(..)*0a" OR NOT content MATCHES "0d0a")
      message(FATAL_ERROR "${text} has a line end that is not CR LF")
    endif()
  endforeach()
  file(READ "${SCRATCH}/README.txt" readme)
  if(NOT readme MATCHES "%ERRORLEVEL%" OR NOT readme MATCHES "LASTEXITCODE")
    message(FATAL_ERROR "README.txt is not the Windows users' README")
  endif()
  file(REMOVE_RECURSE "${SCRATCH}")
  return()
endif()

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
