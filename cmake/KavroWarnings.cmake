# Warnings for project targets only; third-party code (GoogleTest built from
# source for the cross build) keeps its own flags.
function(kavro_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wshadow -Wnon-virtual-dtor)
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_GREATER_EQUAL 12)
    # GCC 12 at -O3 reports impossible overlaps inside std::string
    # concatenation (GCC bug 105329): a false positive in library code.
    target_compile_options(${target} PRIVATE -Wno-restrict)
  endif()
  if(KAVRO_WERROR)
    target_compile_options(${target} PRIVATE -Werror)
  endif()
endfunction()
