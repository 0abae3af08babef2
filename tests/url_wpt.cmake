# The URL parser against the web-platform-tests data (tests/data/url, a byte-identical copy of
# ../shared/testdata/url): every case of urltestdata.json and toascii.json must pass. Labelled
# "conformance", not "unit": the sanitizer builds build only the unit-test binary.
add_executable(url_wpt ${CMAKE_CURRENT_SOURCE_DIR}/conformance/url_wpt.cpp)
target_link_libraries(url_wpt PRIVATE corvane_base nlohmann_json::nlohmann_json ICU::uc)
add_test(NAME url_wpt.urltestdata COMMAND url_wpt ${CMAKE_SOURCE_DIR}/tests/data/url/urltestdata.json)
add_test(NAME url_wpt.toascii COMMAND url_wpt ${CMAKE_SOURCE_DIR}/tests/data/url/toascii.json)
set_tests_properties(url_wpt.urltestdata url_wpt.toascii PROPERTIES LABELS "conformance")
