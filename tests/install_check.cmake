# Installs the build into a scratch prefix and checks what lands there, makes the packages after
# it and checks what they hold, then undoes the install by its manifest:
#   cmake -DBUILD_DIR=... -DSCRATCH=... [-DWINDOWS=ON -DPOINTER_BYTES=4|8] -P install_check.cmake
# WINDOWS: the files of the Windows zip, whose texts have Windows line ends, and its one folder;
# POINTER_BYTES: the build's width, which the zip's name and its program's machine must be.

# Makes the build's packages of `generators` in SCRATCH/packages, and lists each one's files.
function(make_packages generators)
  execute_process(COMMAND ${CMAKE_CPACK_COMMAND} --config ${BUILD_DIR}/CPackConfig.cmake
                          -G "${generators}" -B ${SCRATCH}/packages
                  RESULT_VARIABLE failed OUTPUT_VARIABLE said ERROR_VARIABLE said)
  if(failed)
    message(FATAL_ERROR "cpack -G ${generators} failed: ${said}")
  endif()
endfunction()

# Fails unless `listing` (one path a line) holds each of the paths that follow.
function(expect_listed what listing)
  foreach(path IN LISTS ARGN)
    string(FIND "${listing}" "${path}" at)
    if(at EQUAL -1)
      message(FATAL_ERROR "${what} lacks ${path}:\n${listing}")
    endif()
  endforeach()
endfunction()
# The shell lines of README.md's block that follows "<!-- name -->", in `lines`.
function(readme_block name lines)
  file(READ "${CMAKE_CURRENT_LIST_DIR}/../README.md" readme)
  string(FIND "${readme}" "<!-- ${name} -->\n```sh\n" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "README.md has no block ${name}")
  endif()
  string(LENGTH "<!-- ${name} -->\n```sh\n" skip)
  math(EXPR at "${at} + ${skip}")
  string(SUBSTRING "${readme}" ${at} -1 block)
  string(FIND "${block}" "```" end)
  string(SUBSTRING "${block}" 0 ${end} block)
  set(${lines} "${block}" PARENT_SCOPE)
endfunction()

# Runs shell lines in `directory`, with HOME at `home`; fails where they fail.
function(run_lines what lines directory home)
  execute_process(COMMAND env HOME=${home} sh -euc "${lines}" WORKING_DIRECTORY ${directory}
                  RESULT_VARIABLE failed OUTPUT_VARIABLE said ERROR_VARIABLE said)
  if(failed)
    message(FATAL_ERROR "${what} failed: ${said}\n${lines}")
  endif()
endfunction()

# Every folder and file under `root`, in `listing`.
function(list_tree root listing)
  file(GLOB_RECURSE entries LIST_DIRECTORIES true RELATIVE "${root}" "${root}/*")
  list(SORT entries)
  set(${listing} "${entries}" PARENT_SCOPE)
endfunction()

# Fails unless each link of the README at `readme` to a file names one beside it.
function(expect_links_beside readme)
  get_filename_component(folder "${readme}" DIRECTORY)
  file(READ "${readme}" text)
  # Brackets group a CMake list's items: the links' "](" is marked otherwise first.
  string(REPLACE "](" "<link>(" text "${text}")
  string(REPLACE "[" "" text "${text}")
  string(REPLACE "]" "" text "${text}")
  string(REGEX MATCHALL "<link>\\([^):#]+\\)" links "${text}")
  foreach(link IN LISTS links)
    string(REGEX REPLACE "^<link>\\((.*)\\)$" "\\1" target "${link}")
    if(NOT EXISTS "${folder}/${target}")
      message(FATAL_ERROR "${readme} links to ${target}, which is not beside it")
    endif()
  endforeach()
endfunction()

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
  # The program is of the zip's width: its PE header (at the offset held at 0x3c) names the
  # machine, 8664 for x86-64 and 014c for 32-bit x86.
  if(POINTER_BYTES EQUAL 8)
    set(width win64)
    set(machine 6486)
  else()
    set(width win32)
    set(machine 4c01)
  endif()
  file(READ "${SCRATCH}/Swaptext.exe" header_at OFFSET 60 LIMIT 4 HEX)
  string(REGEX REPLACE "(..)(..)(..)(..)" "0x\\4\\3\\2\\1" header_at "${header_at}")
  math(EXPR header_at "${header_at}")
  file(READ "${SCRATCH}/Swaptext.exe" header OFFSET ${header_at} LIMIT 6 HEX)
  if(NOT header STREQUAL "50450000${machine}")
    message(FATAL_ERROR "Swaptext.exe is not a ${width} program: its PE header begins ${header}")
  endif()
  # The zip unpacks into one folder named after it, which holds those three files alone.
  make_packages(ZIP)
  file(GLOB zip "${SCRATCH}/packages/*.zip")
  get_filename_component(folder "${zip}" NAME_WLE)
  if(NOT folder MATCHES "^swaptext-[0-9.]+-${width}$")
    message(FATAL_ERROR "the ${width} build's zip is ${folder}.zip")
  endif()
  # Its README names the folder that it is in, among those of the two zips.
  string(FIND "${readme}" "${folder}" named)
  if(named EQUAL -1)
    message(FATAL_ERROR "README.txt does not name the zip's folder, ${folder}")
  endif()
  execute_process(COMMAND ${CMAKE_COMMAND} -E tar tf "${zip}" OUTPUT_VARIABLE listing)
  string(REGEX REPLACE "\n$" "" listing "${listing}")
  string(REPLACE "\n" ";" entries "${listing}")
  list(FILTER entries EXCLUDE REGEX "/$")
  list(SORT entries)
  if(NOT entries STREQUAL "${folder}/LICENSE.txt;${folder}/README.txt;${folder}/Swaptext.exe")
    message(FATAL_ERROR "the zip holds: ${entries}")
  endif()
  file(REMOVE_RECURSE "${SCRATCH}")
  return()
endif()

set(prefix "${SCRATCH}/prefix")
file(REMOVE_RECURSE "${SCRATCH}")
set(manifest "${BUILD_DIR}/install_manifest.txt")
file(REMOVE "${BUILD_DIR}/install_folders.txt")
# The prefix holds empty folders of its own, some of which the install puts files in: undone, the
# install leaves them all, and no other.
file(MAKE_DIRECTORY "${prefix}/bin" "${prefix}/share/man" "${prefix}/lib")
list_tree("${prefix}" prefix_before)

execute_process(COMMAND ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${prefix}
                RESULT_VARIABLE failed OUTPUT_QUIET)
if(failed)
  message(FATAL_ERROR "cmake --install failed")
endif()

set(installed bin/Swaptext bin/swaptext share/man/man1/Swaptext.1 share/man/man1/swaptext.1
              share/doc/swaptext/README.md share/doc/swaptext/LICENSE)
foreach(file IN LISTS installed)
  if(NOT EXISTS "${prefix}/${file}")
    message(FATAL_ERROR "not installed: ${file}")
  endif()
endforeach()
foreach(link bin/swaptext share/man/man1/swaptext.1)
  if(NOT IS_SYMLINK "${prefix}/${link}")
    message(FATAL_ERROR "${link} is not a link")
  endif()
endforeach()

# The installed program runs by either name: with no arguments it gives its usage lines and
# status 4.
foreach(name Swaptext swaptext)
  execute_process(COMMAND "${prefix}/bin/${name}" RESULT_VARIABLE status OUTPUT_VARIABLE said)
  if(NOT status EQUAL 4 OR NOT said MATCHES "^Parameters not found")
    message(FATAL_ERROR "installed ${name} answered ${status}: ${said}")
  endif()
endforeach()

# The manual page renders without a single warning.
find_program(GROFF groff REQUIRED)
execute_process(COMMAND ${GROFF} -man -ww -z "${prefix}/share/man/man1/Swaptext.1"
                RESULT_VARIABLE failed ERROR_VARIABLE warnings)
if(failed OR NOT warnings STREQUAL "")
  message(FATAL_ERROR "groff on the manual page: ${warnings}")
endif()

# The packages, made after the install, leave its manifest as it was.
file(READ "${manifest}" before)
make_packages("TGZ;DEB")
file(READ "${manifest}" after)
if(NOT after STREQUAL before)
  message(FATAL_ERROR "making the packages changed install_manifest.txt:\n${after}")
endif()
expect_links_beside("${prefix}/share/doc/swaptext/README.md")
# README.md's lines undo the install (here without sudo, and with this build for build/release):
# the prefix is as it was before.
readme_block(remove-install lines)
string(REPLACE "sudo " "" lines "${lines}")
string(REPLACE "build/release/" "${BUILD_DIR}/" lines "${lines}")
run_lines("README.md's removal of the install" "${lines}" "${SCRATCH}" "${SCRATCH}")
list_tree("${prefix}" prefix_after)
if(NOT prefix_after STREQUAL prefix_before)
  message(FATAL_ERROR "removing the install left ${prefix_after} where ${prefix_before} stood")
endif()
# And the packages are whole after it.
file(GLOB archive "${SCRATCH}/packages/*.tar.gz")
get_filename_component(folder "${archive}" NAME)
string(REGEX REPLACE "\\.tar\\.gz$" "" folder "${folder}")
execute_process(COMMAND tar -tvzf "${archive}" OUTPUT_VARIABLE listing)
expect_listed("the archive" "${listing}" "${folder}/bin/Swaptext\n"
              "${folder}/bin/swaptext -> Swaptext" "${folder}/share/man/man1/Swaptext.1\n"
              "${folder}/share/man/man1/swaptext.1 -> Swaptext.1"
              "${folder}/share/doc/swaptext/LICENSE")
file(GLOB deb "${SCRATCH}/packages/*.deb")
find_program(DPKG_DEB dpkg-deb REQUIRED)
execute_process(COMMAND ${DPKG_DEB} -c "${deb}" OUTPUT_VARIABLE listing)
expect_listed("the Debian package" "${listing}" "./usr/bin/Swaptext\n"
              "./usr/bin/swaptext -> Swaptext" "./usr/share/man/man1/Swaptext.1.gz\n"
              "./usr/share/man/man1/swaptext.1.gz -> Swaptext.1.gz"
              "./usr/share/doc/swaptext/copyright")
execute_process(COMMAND ${DPKG_DEB} -x "${deb}" "${SCRATCH}/deb" RESULT_VARIABLE failed)
if(failed)
  message(FATAL_ERROR "dpkg-deb -x failed")
endif()
expect_links_beside("${SCRATCH}/deb/usr/share/doc/swaptext/README.md")

# README.md's lines for the archive, with HOME in the scratch folder and the archive where a
# copy of the source would have it: its removal leaves ~/.local as it was before.
set(home "${SCRATCH}/home")
set(copy "${SCRATCH}/copy")
file(MAKE_DIRECTORY "${home}/.local/bin" "${home}/.local/share/man" "${home}/.local/lib"
                    "${copy}/build/release")
file(COPY "${archive}" DESTINATION "${copy}/build/release")
list_tree("${home}/.local" local_before)
readme_block(install-archive install)
run_lines("README.md's install of the archive" "${install}" "${copy}" "${home}")
foreach(file IN LISTS installed)
  if(NOT EXISTS "${home}/.local/${file}")
    message(FATAL_ERROR "the archive did not install ${file}")
  endif()
endforeach()
string(REGEX MATCH "^archive=[^\n]*\n" set_archive "${install}")
readme_block(remove-archive remove)
run_lines("README.md's removal of the archive" "${set_archive}${remove}" "${copy}" "${home}")
list_tree("${home}/.local" local_after)
if(NOT local_after STREQUAL local_before)
  message(FATAL_ERROR "removing the archive left ${local_after} where ${local_before} stood")
endif()

file(REMOVE_RECURSE "${SCRATCH}")
