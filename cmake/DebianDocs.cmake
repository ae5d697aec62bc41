# Run by CPack on the staged files of each package: the .deb gets its manual page compressed and a
# changelog and copyright file (which holds the licence) beside the README, as Debian's policy
# asks.
if(NOT CPACK_GENERATOR STREQUAL "DEB")
  return()
endif()
# The one component's files, staged in a folder of their own (Packaging.cmake).
set(root "${CPACK_TEMPORARY_INSTALL_DIRECTORY}/ALL_COMPONENTS_IN_ONE${CPACK_PACKAGING_INSTALL_PREFIX}")
set(doc "${root}/share/doc/swaptext")
file(COPY "${CPACK_SWAPTEXT_DEBIAN_DIR}/copyright" "${CPACK_SWAPTEXT_DEBIAN_DIR}/changelog"
     DESTINATION "${doc}" FILE_PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
foreach(file "${root}/share/man/man1/Swaptext.1" "${doc}/changelog")
  execute_process(COMMAND gzip -9nf "${file}" RESULT_VARIABLE failed)
  if(failed)
    message(FATAL_ERROR "gzip ${file} failed")
  endif()
endforeach()
file(RENAME "${doc}/changelog.gz" "${doc}/changelog.Debian.gz")
# The manual page's lower-case name links to the compressed page.
set(man "${root}/share/man/man1")
if(IS_SYMLINK "${man}/swaptext.1")
  file(REMOVE "${man}/swaptext.1")
  file(CREATE_LINK Swaptext.1.gz "${man}/swaptext.1.gz" SYMBOLIC)
endif()
# Debian keeps the licence in the copyright file, in its own format, not in a second copy; the
# README links to that.
file(REMOVE "${doc}/LICENSE")
file(READ "${doc}/README.md" readme)
string(REPLACE "](LICENSE)" "](copyright)" readme "${readme}")
file(WRITE "${doc}/README.md" "${readme}")
