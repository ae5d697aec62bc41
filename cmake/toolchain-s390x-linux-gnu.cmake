# IBM Z Linux (g++-s390x-linux-gnu): a big-endian machine, tested under qemu-s390x-static.
set(swaptext_cross_processor s390x)
set(swaptext_cross_triplet s390x-linux-gnu)
include(${CMAKE_CURRENT_LIST_DIR}/CrossLinux.cmake)
