# Warnings for project targets only; third-party code (GoogleTest built from
# source for the cross build) keeps its own flags.
function(kavro_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wshadow -Wnon-virtual-dtor)
  if(KAVRO_WERROR)
    target_compile_options(${target} PRIVATE -Werror)
  endif()
endfunction()
