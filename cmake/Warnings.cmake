# The project's own code builds clean with these; the presets make them errors.
option(SWAPTEXT_WERROR "Treat the project's warnings as errors" OFF)
function(swaptext_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic)
  if(SWAPTEXT_WERROR)
    target_compile_options(${target} PRIVATE -Werror)
  endif()
endfunction()
