# `make package`: a Debian package of everything `cmake --install` puts in place, under /usr.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME rook)
set(CPACK_PACKAGE_VENDOR "The Rook developers")
set(CPACK_PACKAGE_CONTACT "The Rook developers <devel@rookmail.org>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "POP3 mail checker over TLS, with its C++ library")
set(CPACK_PACKAGE_DESCRIPTION
  "Rook lists a POP3 mailbox: it connects over TLS, verifies the server's
certificate and host name, logs in and shows the number of messages and each
message's decoded subject. The package holds the window (rook), the console
listing (rook-list), the message dump tool (rook-msgdump), and the C++20
library beneath them with its headers, CMake package and pkg-config file.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_ROOK_STRIP ${CMAKE_STRIP})
set(CPACK_PRE_BUILD_SCRIPTS ${PROJECT_SOURCE_DIR}/cmake/StripArchives.cmake)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION mail)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Loaded at run time, so dpkg-shlibdeps cannot see them: OpenSSL and GNU Libidn (SASLprep)
# through dlopen, and the Qt platform plugins that connect the window to the display, X11's
# and Wayland's.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "libssl3, libidn12")
if(ROOK_APP)
  string(APPEND CPACK_DEBIAN_PACKAGE_DEPENDS ", qt6-qpa-plugins, qt6-wayland")
endif()
if(ROOK_APP)
  # "Open mail program" asks xdg-mime for the desktop's mail program.
  set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "xdg-utils")
endif()
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
include(CPack)
