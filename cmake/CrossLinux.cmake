# Shared by the cross toolchain files: a Linux build for another processor with Debian's cross
# compiler (g++-TRIPLET), linked statically so that it needs no libraries of the target, and run
# by qemu's user-mode emulator (qemu-user-static), which needs no binfmt set-up.
#   set(swaptext_cross_processor ...) and set(swaptext_cross_triplet ...), then include this.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR ${swaptext_cross_processor})

set(CMAKE_C_COMPILER ${swaptext_cross_triplet}-gcc)
set(CMAKE_CXX_COMPILER ${swaptext_cross_triplet}-g++)
set(CMAKE_EXE_LINKER_FLAGS_INIT -static)

set(CMAKE_FIND_ROOT_PATH /usr/${swaptext_cross_triplet})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

find_program(SWAPTEXT_QEMU NAMES qemu-${swaptext_cross_processor}-static
             qemu-${swaptext_cross_processor} REQUIRED)
set(CMAKE_CROSSCOMPILING_EMULATOR ${SWAPTEXT_QEMU})
