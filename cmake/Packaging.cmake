# The Debian package corvane-desktop_<version>_<arch>.deb, made from the install rules by
# `cpack -G DEB` in a release build's folder (the test-build guard refuses test builds). Its
# dependencies are computed from the binaries by dpkg-shlibdeps; the desktop database and the
# icon cache are updated by Debian's triggers on share/applications and share/icons, so the
# package has no maintainer scripts.
include(GNUInstallDirs)

# The documentation every Debian package carries: the copyright file and, for a native
# version, the changelog (its address follows the site setting) compressed as Debian does
# (gzip -9n: no name, no time stamp).
set(corvane_doc_dir ${CMAKE_INSTALL_DATADIR}/doc/corvane-desktop)
set(corvane_changelog_gz ${CMAKE_BINARY_DIR}/packaging/changelog.gz)
file(MAKE_DIRECTORY ${CMAKE_BINARY_DIR}/packaging)
configure_file(${CMAKE_SOURCE_DIR}/packaging/changelog.in ${CMAKE_BINARY_DIR}/packaging/changelog @ONLY)
execute_process(COMMAND gzip -9n -c ${CMAKE_BINARY_DIR}/packaging/changelog
                OUTPUT_FILE ${corvane_changelog_gz} COMMAND_ERROR_IS_FATAL ANY)
install(FILES ${CMAKE_SOURCE_DIR}/packaging/copyright ${corvane_changelog_gz}
        DESTINATION ${corvane_doc_dir})
# The manual page, compressed the same way.
set(corvane_man_gz ${CMAKE_BINARY_DIR}/packaging/corvane.1.gz)
execute_process(COMMAND gzip -9n -c ${CMAKE_SOURCE_DIR}/packaging/corvane.1
                OUTPUT_FILE ${corvane_man_gz} COMMAND_ERROR_IS_FATAL ANY)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/packaging/corvane.1)
install(FILES ${corvane_man_gz} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME ${CORVANE_PACKAGE_NAME})
set(CPACK_PACKAGE_VERSION ${corvane_debian_version})   # CORVANE_VERSION in Debian form
set(CPACK_PACKAGE_VENDOR Corvane)
set(CPACK_PACKAGE_CONTACT "Corvane Desktop <desktop@${CORVANE_SITE_DOMAIN}>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "desktop windows for the Corvane exchange's trading terminal")
# The extended description (CPack indents it and puts the summary above it).
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION [[
Corvane Desktop hosts the exchange's web trading terminal in native GTK
windows on WebKitGTK. It keeps navigation on the exchange's own sites and
opens other addresses in the default browser, shows a bilingual (English and
Persian) offline page when the exchange cannot be reached, gives the
exchange's own pages system notifications, chart windows and fullscreen,
handles corvane: links for the browser sign-in, and installs signed updates.]])
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "https://www.${CORVANE_SITE_DOMAIN}/")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGE_DIRECTORY ${CMAKE_BINARY_DIR}/packages)
if(CORVANE_TEST_PACKAGE)
  # A test package (cmake/TestBuildGuard.cmake): its own folder, a summary that says what it
  # is, and a preinst that refuses (before dpkg unpacks a file) on any system that is not a
  # throwaway test root marked by /etc/corvane-test-root.
  set(CPACK_PACKAGE_DIRECTORY ${corvane_test_package_dir})
  set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "TEST BUILD of ${CPACK_PACKAGE_DESCRIPTION_SUMMARY}")
  file(CONFIGURE OUTPUT ${CMAKE_BINARY_DIR}/packaging/test-package/preinst CONTENT [[#!/bin/sh
# A test build of corvane-desktop: it trusts a test certificate for the exchange's hosts and a
# test update key, so it installs only into a throwaway test root that says so.
set -e
if [ ! -e /etc/corvane-test-root ]; then
  echo "corvane-desktop: this is a TEST BUILD; it installs only into a test root (/etc/corvane-test-root)" >&2
  exit 1
fi
]])
  file(CHMOD ${CMAKE_BINARY_DIR}/packaging/test-package/preinst
       PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
  set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${CMAKE_BINARY_DIR}/packaging/test-package/preinst)
  set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION TRUE)
endif()
include(CPack)
