# The warnings every target of this project is held to, on top of -Wall -Wextra: names that
# hide others, conversions that can lose a value, classes that cannot be deleted through a
# base, casts that drop const or say nothing about what they do, functions with external
# linkage that no header declares (a helper of one file belongs in its anonymous namespace),
# format strings that are not literals or do not match their arguments. With ROOK_WERROR they
# fail the build, under g++ and clang alike.
set(ROOK_STRICT_WARNINGS
  -Wshadow
  -Wconversion
  -Wnon-virtual-dtor
  -Woverloaded-virtual
  -Wold-style-cast
  -Wcast-qual
  -Wimplicit-fallthrough
  -Wmissing-declarations
  -Wformat=2)
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  list(APPEND ROOK_STRICT_WARNINGS -Wduplicated-cond -Wduplicated-branches)
elseif(CMAKE_CXX_COMPILER_ID MATCHES "Clang")
  # clang's -Wconversion also reports every signed index into a container and every
  # `for (unsigned char c : text)`; g++ keeps those apart (-Wsign-conversion), and so do we:
  # both compilers then report the same narrowing and value-changing conversions.
  list(APPEND ROOK_STRICT_WARNINGS -Wno-sign-conversion)
  # clang's name for g++'s -Wmissing-declarations (its own -Wmissing-declarations is another
  # check).
  list(APPEND ROOK_STRICT_WARNINGS -Wmissing-prototypes)
endif()

function(rook_strict_warnings)
  foreach(target ${ARGN})
    target_compile_options(${target} PRIVATE ${ROOK_STRICT_WARNINGS})
  endforeach()
endfunction()
