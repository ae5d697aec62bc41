# What `cmake --install` puts where, and the packages CPack makes of it.
include(GNUInstallDirs)

# A package or an install needs the tool alone, not every target (the tests): each workflow and
# `cmake --install` come after the build.
set(CMAKE_SKIP_INSTALL_ALL_DEPENDENCY ON)

# Every file is of one component, which the packages install by name: CPack's own install of
# them then lists what it staged in install_manifest_swaptext.txt, and install_manifest.txt keeps
# the list of the user's `cmake --install`, by which it can be undone.
set(CMAKE_INSTALL_DEFAULT_COMPONENT_NAME swaptext)

if(WIN32)
  # The .zip holds the program, a README for Windows users and the licence, as plain text with
  # Windows line ends.
  foreach(text doc/README.txt:README.txt LICENSE:LICENSE.txt)
    string(REPLACE ":" ";" names ${text})
    list(GET names 0 source)
    list(GET names 1 target)
    file(READ ${PROJECT_SOURCE_DIR}/${source} content)
    string(REPLACE "\r\n" "\n" content "${content}")
    string(REPLACE "\n" "\r\n" content "${content}")
    file(WRITE ${PROJECT_BINARY_DIR}/${target} "${content}")
    set_property(DIRECTORY ${PROJECT_SOURCE_DIR} APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
                 ${PROJECT_SOURCE_DIR}/${source})  # written again when it changes
    install(FILES ${PROJECT_BINARY_DIR}/${target} DESTINATION .)
  endforeach()
  install(TARGETS Swaptext RUNTIME DESTINATION .)
else()
  # The folders an install makes, deepest first, go to install_folders.txt beside the manifest
  # (with those an install before made that still stand), so that the two undo the install and
  # leave every folder that was there before it. CPack's own installs, into its staging
  # folders, are not written down.
  set(folders ${CMAKE_INSTALL_BINDIR} ${CMAKE_INSTALL_MANDIR}/man1 ${CMAKE_INSTALL_MANDIR}
              ${CMAKE_INSTALL_DATAROOTDIR}/doc/swaptext ${CMAKE_INSTALL_DATAROOTDIR}/doc
              ${CMAKE_INSTALL_DATAROOTDIR})
  install(CODE "
    set(record \"${PROJECT_BINARY_DIR}/install_folders.txt\")
    set(root \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}\")
    if(NOT root MATCHES \"/_CPack_Packages/\")
      set(made)
      if(EXISTS \"\${record}\")
        file(STRINGS \"\${record}\" listed)
        foreach(folder IN LISTS listed)
          if(IS_DIRECTORY \"\${folder}\")
            list(APPEND made \"\${folder}\")
          endif()
        endforeach()
      endif()
      foreach(folder ${folders})
        if(NOT IS_DIRECTORY \"\${root}/\${folder}\")
          list(APPEND made \"\${root}/\${folder}\")
        endif()
      endforeach()
      list(REMOVE_DUPLICATES made)
      list(SORT made ORDER DESCENDING)
      list(TRANSFORM made APPEND \"\\n\")
      list(JOIN made \"\" lines)
      file(WRITE \"\${record}\" \"\${lines}\")
    endif()")
  install(TARGETS Swaptext RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  install(FILES ${PROJECT_SOURCE_DIR}/doc/Swaptext.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
  # `swaptext` and `man swaptext` too, as links: commands are typed in lower case here. (Not on
  # macOS, whose file systems take the two names for one.)
  if(NOT APPLE)
    set(links ${PROJECT_BINARY_DIR}/lower-case-links)
    file(MAKE_DIRECTORY ${links})
    file(CREATE_LINK Swaptext ${links}/swaptext SYMBOLIC)
    file(CREATE_LINK Swaptext.1 ${links}/swaptext.1 SYMBOLIC)
    install(FILES ${links}/swaptext DESTINATION ${CMAKE_INSTALL_BINDIR})
    install(FILES ${links}/swaptext.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
  endif()
  # The README beside the licence alone: a link to another file of the source (CONTRIBUTING.md)
  # becomes its name and where it is.
  file(READ ${PROJECT_SOURCE_DIR}/README.md readme)
  string(REGEX MATCHALL "\\[[^]]*\\]\\([^):#]+\\)" links "${readme}")
  foreach(link IN LISTS links)
    string(REGEX REPLACE "^\\[([^]]*)\\]\\(([^)]*)\\)$" "\\2" target "${link}")
    if(NOT target STREQUAL "LICENSE")
      string(REGEX REPLACE "^\\[([^]]*)\\].*" "\\1 (in Swaptext's source)" name "${link}")
      string(REPLACE "${link}" "${name}" readme "${readme}")
    endif()
  endforeach()
  file(WRITE ${PROJECT_BINARY_DIR}/README.md "${readme}")
  set_property(DIRECTORY ${PROJECT_SOURCE_DIR} APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
               ${PROJECT_SOURCE_DIR}/README.md)
  install(FILES ${PROJECT_BINARY_DIR}/README.md ${PROJECT_SOURCE_DIR}/LICENSE
          DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/swaptext)
endif()

set(CPACK_PACKAGE_NAME swaptext)
set(CPACK_PACKAGE_VENDOR "Swaptext")
set(CPACK_PACKAGE_CONTACT "Swaptext developers <developers@swaptext.invalid>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "replace one word by another in a copy of a text file")
string(CONCAT CPACK_PACKAGE_DESCRIPTION
    "Swaptext reads a text file once and writes a copy of it to tempfile.tmp\n"
    "in the current directory, with each occurrence of one word that its\n"
    "one-pass matcher finds replaced by another. The input is never changed.\n"
    "It streams, so files of any size and lines of any length take the same\n"
    "small memory.")
set(CPACK_STRIP_FILES ON)
set(CPACK_COMPONENTS_ALL swaptext)
set(CPACK_COMPONENTS_GROUPING ALL_COMPONENTS_IN_ONE)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_ARCHIVE_COMPONENT_INSTALL ON)
set(CPACK_PROJECT_CONFIG_FILE ${PROJECT_SOURCE_DIR}/cmake/PackageOptions.cmake)
set(CPACK_SOURCE_IGNORE_FILES "/build/;/\\\\.git/")

if(WIN32)
  set(CPACK_GENERATOR ZIP)
  # One zip for each width of Windows: win64 for 64-bit Windows, win32 for 32-bit (which 64-bit
  # Windows runs too).
  if(CMAKE_SIZEOF_VOID_P EQUAL 8)
    set(CPACK_PACKAGE_FILE_NAME swaptext-${PROJECT_VERSION}-win64)
  else()
    set(CPACK_PACKAGE_FILE_NAME swaptext-${PROJECT_VERSION}-win32)
  endif()
else()
  set(CPACK_GENERATOR "TGZ;DEB")
  set(CPACK_PACKAGE_FILE_NAME swaptext-${PROJECT_VERSION}-linux-${CMAKE_SYSTEM_PROCESSOR})
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  set(CPACK_DEBIAN_PACKAGE_SECTION utils)
  set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  set(CPACK_DEBIAN_PACKAGE_RELEASE 1)
  # Debian wants the manual page compressed, and a changelog and copyright file beside the docs.
  set(CPACK_PRE_BUILD_SCRIPTS ${PROJECT_SOURCE_DIR}/cmake/DebianDocs.cmake)
  set(CPACK_SWAPTEXT_DEBIAN_DIR ${PROJECT_SOURCE_DIR}/cmake/debian)
endif()

include(CPack)
