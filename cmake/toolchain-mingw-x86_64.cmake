# 64-bit Windows console build (g++-mingw-w64-x86-64), tested under 64-bit Wine: Debian's wine64
# loader itself (/usr/lib/wine/wine64), not the `wine` script, which starts the 32-bit one first.
set(swaptext_mingw_processor x86_64)
set(swaptext_mingw_wine wine64 wine)
include(${CMAKE_CURRENT_LIST_DIR}/CrossWindows.cmake)
