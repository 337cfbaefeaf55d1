# Run by CPack on its staging tree before it packs: drops the debug sections of the static
# archives, as Debian's own packaging does (CPACK_STRIP_FILES strips only programs and shared
# libraries). Debug information would make the archive ten times its size.
file(GLOB_RECURSE archives "${CPACK_TEMPORARY_INSTALL_DIRECTORY}/*.a")
foreach(archive ${archives})
  execute_process(COMMAND ${CPACK_ROOK_STRIP} --strip-debug ${archive} COMMAND_ERROR_IS_FATAL ANY)
endforeach()
