# Test-only settings make a build trust the stand-in exchange's certificate for the exchange's
# hosts (CORVANE_TEST_CERT) and record installer commands instead of running them
# (CORVANE_TEST_INSTALLER_LOG). Such a build is never a release: configuring one as Release or
# MinSizeRel fails here, and installing or packaging one fails before any file is copied. A
# folder first configured as a test build keeps these settings in its cache, so a release
# build needs a folder of its own.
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
  # The first install rule of the build, so nothing is copied before it stops.
  install(CODE "message(FATAL_ERROR [=[refusing to install or package a test build (${corvane_test_settings}): it trusts the stand-in's certificate and records installer launches. Install from a release build in a folder of its own (see README.md).]=])")
endif()
