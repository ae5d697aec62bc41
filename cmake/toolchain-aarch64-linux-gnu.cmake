# 64-bit ARM Linux (g++-aarch64-linux-gnu), tested under qemu-aarch64-static.
set(swaptext_cross_processor aarch64)
set(swaptext_cross_triplet aarch64-linux-gnu)
include(${CMAKE_CURRENT_LIST_DIR}/CrossLinux.cmake)
