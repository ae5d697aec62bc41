# 32-bit Windows console build (g++-mingw-w64-i686), tested under Wine.
set(swaptext_mingw_processor i686)
set(swaptext_mingw_wine wine)
include(${CMAKE_CURRENT_LIST_DIR}/CrossWindows.cmake)
