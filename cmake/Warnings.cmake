# The project's own code builds clean with these, as errors.
function(swaptext_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic -Werror)
endfunction()
