# The distribution's hardening flags (dpkg-buildflags with hardening=+all: fortified string and
# memory functions, stack protector, read-only relocations bound at start), for every optimised
# build that is not a sanitizer or fuzz build. The optimisation and debug-information flags stay
# the build type's.
option(ROOK_HARDENING "Build with the distribution's hardening flags" ON)
find_program(ROOK_DPKG_BUILDFLAGS dpkg-buildflags)
if(ROOK_HARDENING AND ROOK_DPKG_BUILDFLAGS AND NOT (ROOK_SANITIZE OR ROOK_TSAN OR ROOK_FUZZ)
   AND NOT CMAKE_BUILD_TYPE STREQUAL "Debug")
  function(rook_buildflags kind out)
    execute_process(
      COMMAND ${CMAKE_COMMAND} -E env DEB_BUILD_MAINT_OPTIONS=hardening=+all
              ${ROOK_DPKG_BUILDFLAGS} --get ${kind}
      OUTPUT_VARIABLE flags OUTPUT_STRIP_TRAILING_WHITESPACE)
    separate_arguments(flags UNIX_COMMAND "${flags}")
    list(FILTER flags EXCLUDE REGEX "^-(g|O[0-9sz]?|ffile-prefix-map=.*|Wdate-time)$")
    set(${out} ${flags} PARENT_SCOPE)
  endfunction()
  rook_buildflags(CPPFLAGS cppflags)
  rook_buildflags(CXXFLAGS cxxflags)
  rook_buildflags(LDFLAGS ldflags)
  add_compile_options(${cppflags} ${cxxflags})
  add_link_options(${ldflags})
endif()
