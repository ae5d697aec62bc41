# Shared by the Windows toolchain files: a Windows console build with Debian's MinGW-w64 cross
# compiler (g++-mingw-w64-ARCH), in its posix thread model, which GoogleTest needs for the unit
# tests (linked statically, it adds no DLL to the program), tested under Wine.
#   set(swaptext_mingw_processor ...) and set(swaptext_mingw_wine ...) (the Wine loader of that
#   width, first choice first), then include this.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR ${swaptext_mingw_processor})

set(swaptext_mingw_triplet ${swaptext_mingw_processor}-w64-mingw32)
set(CMAKE_C_COMPILER ${swaptext_mingw_triplet}-gcc-posix)
set(CMAKE_CXX_COMPILER ${swaptext_mingw_triplet}-g++-posix)
set(CMAKE_RC_COMPILER ${swaptext_mingw_triplet}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${swaptext_mingw_triplet})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Tests run the program under Wine; building the tool or its zip needs none.
find_program(SWAPTEXT_WINE NAMES ${swaptext_mingw_wine} PATHS /usr/lib/wine)
if(SWAPTEXT_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${SWAPTEXT_WINE})
endif()
