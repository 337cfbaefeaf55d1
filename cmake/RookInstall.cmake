# What `cmake --install` puts where, in the GNU directory layout: the programs; the library
# with its headers under include/rook/, the CMake package Rook (target Rook::rook) and
# rook.pc; the desktop entry, icons and AppStream metainfo; the man pages; the copyright and
# change log that the Debian package carries.
include(CMakePackageConfigHelpers)

set(ROOK_CMAKE_PACKAGE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/Rook)
set(ROOK_RESOURCES_DIR ${PROJECT_SOURCE_DIR}/app/resources)
set(ROOK_GENERATED ${PROJECT_BINARY_DIR}/install-files)
# The AppStream component id; the desktop entry keeps the program's name.
set(ROOK_APPSTREAM_ID org.rookmail.Rook)

# --- The library -----------------------------------------------------------------------------
# Every library target belongs in this export set.
install(TARGETS rook EXPORT RookTargets
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}
  INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/rook ${CMAKE_INSTALL_INCLUDEDIR})
# The headers include each other as "folder/Name.h", so include/rook/ is their root; include/
# lets programs write <rook/folder/Name.h>. Copied by pattern: a new header needs no entry.
# Headers only the library's own sources include stay behind: what the sources of one module
# share (every *Internal.h), the OpenSSL binding table, the operating system's socket stack
# behind RkStack.h and the lexical helpers of the header readers. No installed header may
# include one of them (tests/install compiles every installed header on its own).
set(ROOK_PRIVATE_HEADERS
  tls/RkSSLOpenSSLHeaders.h
  stack/RkStackBSDBase.h
  stack/RkStackLinux.h
  message/RkHeaderSyntax.h)
set(ROOK_PRIVATE_HEADER_RULES PATTERN "*Internal.h" EXCLUDE)
foreach(header ${ROOK_PRIVATE_HEADERS})
  string(REPLACE "." "\\." header_regex "${header}")
  list(APPEND ROOK_PRIVATE_HEADER_RULES REGEX "/${header_regex}$" EXCLUDE)
endforeach()
install(DIRECTORY ${ROOK_LIBRARY_FOLDERS} DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/rook
  FILES_MATCHING PATTERN "*.h" ${ROOK_PRIVATE_HEADER_RULES})
# The same list for the install and package checks: one "folder/Name.h" a line.
file(GLOB ROOK_INTERNAL_HEADERS RELATIVE ${PROJECT_SOURCE_DIR} CONFIGURE_DEPENDS
  ${PROJECT_SOURCE_DIR}/*/*Internal.h)
list(JOIN ROOK_PRIVATE_HEADERS "\n" private_lines)
list(JOIN ROOK_INTERNAL_HEADERS "\n" internal_lines)
file(WRITE ${ROOK_GENERATED}/private-headers "${private_lines}\n${internal_lines}\n")

install(EXPORT RookTargets NAMESPACE Rook:: DESTINATION ${ROOK_CMAKE_PACKAGE_DIR})
configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/RookConfig.cmake.in
  ${ROOK_GENERATED}/RookConfig.cmake INSTALL_DESTINATION ${ROOK_CMAKE_PACKAGE_DIR})
# Minor versions change the interface while the major version is 0.
write_basic_package_version_file(${ROOK_GENERATED}/RookConfigVersion.cmake
  COMPATIBILITY SameMinorVersion)
install(FILES ${ROOK_GENERATED}/RookConfig.cmake ${ROOK_GENERATED}/RookConfigVersion.cmake
  DESTINATION ${ROOK_CMAKE_PACKAGE_DIR})

# rook.pc finds its prefix from its own place, so it stays right for `--prefix` and DESTDIR.
file(RELATIVE_PATH ROOK_PC_TO_PREFIX /${CMAKE_INSTALL_LIBDIR}/pkgconfig /)
set(ROOK_PC_SYSTEM_LIBS "-pthread")
if(CMAKE_DL_LIBS)
  string(APPEND ROOK_PC_SYSTEM_LIBS " -l${CMAKE_DL_LIBS}")
endif()
# An archive alone needs its system libraries on every link line.
if(BUILD_SHARED_LIBS)
  set(ROOK_PC_LIBS "")
  set(ROOK_PC_LIBS_PRIVATE "${ROOK_PC_SYSTEM_LIBS}")
else()
  set(ROOK_PC_LIBS " ${ROOK_PC_SYSTEM_LIBS}")
  set(ROOK_PC_LIBS_PRIVATE "")
endif()
configure_file(${PROJECT_SOURCE_DIR}/cmake/rook.pc.in ${ROOK_GENERATED}/rook.pc @ONLY)
install(FILES ${ROOK_GENERATED}/rook.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)

# --- The programs ----------------------------------------------------------------------------
set(ROOK_PROGRAMS rook-list rook-msgdump)
set(ROOK_MAN_PAGES rook-list.1 rook-msgdump.1)
if(ROOK_APP)
  list(APPEND ROOK_PROGRAMS rook-window)
  list(APPEND ROOK_MAN_PAGES rook.1)
endif()
install(TARGETS ${ROOK_PROGRAMS} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
# rook-list's helper for the commands that need Qt, outside PATH where rook-list looks for it.
set(ROOK_HELPER_DIR ${CMAKE_INSTALL_LIBEXECDIR}/rook)
if(TARGET rook-list-qt)
  install(TARGETS rook-list-qt RUNTIME DESTINATION ${ROOK_HELPER_DIR})
endif()
if(BUILD_SHARED_LIBS)
  # Installed programs find the shared library beside them, whatever the prefix.
  file(RELATIVE_PATH bin_to_lib /${CMAKE_INSTALL_BINDIR} /${CMAKE_INSTALL_LIBDIR})
  set_target_properties(${ROOK_PROGRAMS} PROPERTIES INSTALL_RPATH "$ORIGIN/${bin_to_lib}")
  if(TARGET rook-list-qt)
    file(RELATIVE_PATH helper_to_lib /${ROOK_HELPER_DIR} /${CMAKE_INSTALL_LIBDIR})
    set_target_properties(rook-list-qt PROPERTIES INSTALL_RPATH "$ORIGIN/${helper_to_lib}")
  endif()
endif()

# Man pages and the change log go in compressed, as Debian keeps them. A page names the version
# itself, so that it reads true from the tree too; a page left behind by a new version stops
# the configuration.
set(ROOK_COMPRESSED_MAN_PAGES)
foreach(page ${ROOK_MAN_PAGES})
  file(STRINGS ${ROOK_RESOURCES_DIR}/man/${page} title REGEX "^\\.TH ")
  if(NOT title MATCHES "\"rook ${PROJECT_VERSION}\"")
    message(FATAL_ERROR "app/resources/man/${page}: its .TH line must name rook ${PROJECT_VERSION}")
  endif()
  configure_file(${ROOK_RESOURCES_DIR}/man/${page} ${ROOK_GENERATED}/man-source/${page} COPYONLY)
  set(compressed ${ROOK_GENERATED}/man/${page}.gz)
  add_custom_command(OUTPUT ${compressed}
    COMMAND ${CMAKE_COMMAND} -E copy ${ROOK_GENERATED}/man-source/${page} ${ROOK_GENERATED}/man/${page}
    COMMAND gzip -9nf ${ROOK_GENERATED}/man/${page}
    DEPENDS ${ROOK_GENERATED}/man-source/${page} VERBATIM)
  list(APPEND ROOK_COMPRESSED_MAN_PAGES ${compressed})
endforeach()
add_custom_command(OUTPUT ${ROOK_GENERATED}/changelog.gz
  COMMAND ${CMAKE_COMMAND} -E copy ${PROJECT_SOURCE_DIR}/packaging/changelog ${ROOK_GENERATED}/changelog
  COMMAND gzip -9nf ${ROOK_GENERATED}/changelog
  DEPENDS ${PROJECT_SOURCE_DIR}/packaging/changelog VERBATIM)
add_custom_target(rook-docs ALL DEPENDS ${ROOK_COMPRESSED_MAN_PAGES} ${ROOK_GENERATED}/changelog.gz)
install(FILES ${ROOK_COMPRESSED_MAN_PAGES} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${PROJECT_SOURCE_DIR}/packaging/copyright ${ROOK_GENERATED}/changelog.gz
  DESTINATION ${CMAKE_INSTALL_DOCDIR})

# --- Desktop integration ---------------------------------------------------------------------
if(ROOK_APP)
  find_program(RSVG_CONVERT rsvg-convert REQUIRED)
  set(desktop ${ROOK_RESOURCES_DIR}/desktop)
  set(ROOK_ICON_PNGS)
  # The sizes desktops and tray hosts ask for.
  foreach(size 16 22 24 32 48 64 128 256)
    set(png ${ROOK_GENERATED}/icons/${size}x${size}/rook.png)
    add_custom_command(OUTPUT ${png}
      COMMAND ${CMAKE_COMMAND} -E make_directory ${ROOK_GENERATED}/icons/${size}x${size}
      COMMAND ${RSVG_CONVERT} --width ${size} --height ${size} --output ${png} ${desktop}/rook.svg
      DEPENDS ${desktop}/rook.svg VERBATIM)
    list(APPEND ROOK_ICON_PNGS ${png})
    install(FILES ${png} DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps)
  endforeach()
  add_custom_target(rook-icons ALL DEPENDS ${ROOK_ICON_PNGS})
  install(FILES ${desktop}/rook.svg DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)
  install(FILES ${desktop}/rook.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
  install(FILES ${desktop}/${ROOK_APPSTREAM_ID}.metainfo.xml DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
endif()
