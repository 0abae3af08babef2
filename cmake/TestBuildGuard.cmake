# Test-only settings make a build trust the stand-in exchange's certificate for the exchange's
# hosts (CORVANE_TEST_CERT) and record installer commands instead of running them
# (CORVANE_TEST_INSTALLER_LOG). Such a build is never a release: configuring one as Release or
# MinSizeRel fails here, and installing or packaging one fails before any file is copied. A
# folder first configured as a test build keeps these settings in its cache, so a release
# build needs a folder of its own.
#
# CORVANE_TEST_PACKAGE (with CORVANE_TEST_CERT, without CORVANE_TEST_INSTALLER_LOG) is the one
# exception: cpack may package such a build, into a folder of the build, as a test package that
# installs only where /etc/corvane-test-root exists (scripts/build-test-packages.sh).
option(CORVANE_TEST_PACKAGE "Stand-in builds only: allow cpack to make a test package that installs only into a test root" OFF)
set(corvane_test_settings "")
foreach(setting IN ITEMS CORVANE_TEST_CERT CORVANE_TEST_INSTALLER_LOG)
  if(${setting})
    list(APPEND corvane_test_settings "${setting}=${${setting}}")
  endif()
endforeach()
if(corvane_test_settings)
  list(JOIN corvane_test_settings " " corvane_test_settings)
  if(CMAKE_BUILD_TYPE MATCHES "^(Release|MinSizeRel)$")
    message(FATAL_ERROR
        "${CMAKE_BINARY_DIR} is configured as ${CMAKE_BUILD_TYPE} but has test-only settings "
        "(${corvane_test_settings}), perhaps kept in its cache from a test build. A release "
        "build must not trust the stand-in's certificate or record installer launches: "
        "configure it in a folder of its own (for example build-release), or clear them with "
        "-DCORVANE_TEST_CERT= -DCORVANE_TEST_INSTALLER_LOG=")
  endif()
  if(CORVANE_TEST_PACKAGE)
    # A test package: the Debian package of a stand-in build that installs updates for real,
    # for the end-to-end test of an update in a throwaway root. cpack may stage it in its own
    # folder of this build; any other install (cmake --install, a DESTDIR elsewhere) is refused
    # like a test build's, and the package itself refuses to be installed outside a test root
    # (its preinst, cmake/Packaging.cmake).
    if(CORVANE_TEST_INSTALLER_LOG)
      message(FATAL_ERROR "CORVANE_TEST_PACKAGE makes a package that installs updates for real; "
                          "it cannot record installer launches (clear CORVANE_TEST_INSTALLER_LOG)")
    endif()
    set(corvane_test_package_dir ${CMAKE_BINARY_DIR}/test-packages)   # cpack's folder for it
    install(CODE "
      set(corvane_staging [=[${corvane_test_package_dir}/_CPack_Packages/]=])
      string(FIND \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}\" \"\${corvane_staging}\" corvane_at)
      if(NOT corvane_at EQUAL 0)
        message(FATAL_ERROR [=[refusing to install a test package's build (${corvane_test_settings}) anywhere but into cpack's staging folder: it trusts the stand-in's certificate and a test update key. Its package installs only into a test root.]=])
      endif()")
  else()
    # The first install rule of the build, so nothing is copied before it stops.
    install(CODE "message(FATAL_ERROR [=[refusing to install or package a test build (${corvane_test_settings}): it trusts the stand-in's certificate and records installer launches. Install from a release build in a folder of its own (see README.md).]=])")
  endif()
elseif(CORVANE_TEST_PACKAGE)
  message(FATAL_ERROR "CORVANE_TEST_PACKAGE is for a stand-in build (CORVANE_TEST_CERT set)")
endif()
