# The updater's tests: the unit tests use libzip to build hostile archives and the local HTTPS
# update server (a Python script beside the stand-in exchange).
target_link_libraries(corvane_unit_tests PRIVATE PkgConfig::LIBZIP PkgConfig::SODIUM CURL::libcurl)
target_compile_definitions(corvane_test_support PRIVATE
    CORVANE_UPDATE_ROUTES="${CMAKE_SOURCE_DIR}/tests/exchange/update_routes.py")
target_link_libraries(corvane_test_support PRIVATE PkgConfig::SODIUM)
target_compile_definitions(corvane_test_support PRIVATE CORVANE_TESTDATA_DIR="${CMAKE_SOURCE_DIR}/tests/data")
# A stand-in build whose launcher records instead of refusing: the tests check that launcher.
if(CORVANE_TEST_INSTALLER_LOG)
  target_compile_definitions(corvane_unit_tests PRIVATE CORVANE_TEST_INSTALLER_LOG="${CORVANE_TEST_INSTALLER_LOG}")
endif()
