# 32-bit Windows console build with Debian's MinGW-w64 cross compiler (g++-mingw-w64-i686).
# The posix thread model, which GoogleTest needs for the unit tests; linked statically, it adds
# no DLL to the program.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR i686)

set(CMAKE_C_COMPILER i686-w64-mingw32-gcc-posix)
set(CMAKE_CXX_COMPILER i686-w64-mingw32-g++-posix)
set(CMAKE_RC_COMPILER i686-w64-mingw32-windres)

set(CMAKE_FIND_ROOT_PATH /usr/i686-w64-mingw32)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Tests run the program under Wine; building the tool or its zip needs none.
find_program(SWAPTEXT_WINE NAMES wine)
if(SWAPTEXT_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${SWAPTEXT_WINE})
endif()
