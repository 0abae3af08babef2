# fuzz_deep_links: what a later launch or a link hands the program: recognising a deep link in a
# command line, reading a callback's code and state, and the
# redacted text of a link for debug lines.
corvane_add_fuzzer(deep_links
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/fuzz_deep_links.cpp
          ${CMAKE_SOURCE_DIR}/desktop/deep_links.cpp
          ${CMAKE_SOURCE_DIR}/signin/callback.cpp
          ${CMAKE_SOURCE_DIR}/base/debug_log.cpp
          ${CMAKE_SOURCE_DIR}/base/url.cpp
          ${CMAKE_SOURCE_DIR}/base/url_host.cpp
          ${CMAKE_SOURCE_DIR}/base/url_ip_address.cpp
          ${CMAKE_SOURCE_DIR}/base/percent_encoding.cpp
          ${CMAKE_SOURCE_DIR}/base/utf8.cpp
          ${CMAKE_SOURCE_DIR}/base/form_urlencoded.cpp
  LIBRARIES ICU::uc nlohmann_json::nlohmann_json)
