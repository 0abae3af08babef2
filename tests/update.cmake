# The updater's tests: the unit tests use libzip to build hostile archives and the local HTTPS
# update server (a Python script beside the stand-in exchange).
target_link_libraries(corvane_unit_tests PRIVATE PkgConfig::LIBZIP PkgConfig::SODIUM CURL::libcurl)
target_compile_definitions(corvane_test_support PRIVATE
    CORVANE_UPDATE_ROUTES="${CMAKE_SOURCE_DIR}/tests/exchange/update_routes.py")
target_link_libraries(corvane_test_support PRIVATE PkgConfig::SODIUM)
target_compile_definitions(corvane_test_support PRIVATE CORVANE_TESTDATA_DIR="${CMAKE_SOURCE_DIR}/tests/data")
# The stand-in build's replacements (tests/standin/), tested in every build.
target_sources(corvane_unit_tests PRIVATE ${CMAKE_SOURCE_DIR}/tests/standin/recording_launcher.cpp
               ${CMAKE_SOURCE_DIR}/tests/standin/ready_hook.cpp)
