# fuzz_url: the URL parser, the host parser and the form-urlencoded reader on arbitrary bytes.
corvane_add_fuzzer(url
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/fuzz_url.cpp
          ${CMAKE_SOURCE_DIR}/base/url.cpp
          ${CMAKE_SOURCE_DIR}/base/url_host.cpp
          ${CMAKE_SOURCE_DIR}/base/url_ip_address.cpp
          ${CMAKE_SOURCE_DIR}/base/percent_encoding.cpp
          ${CMAKE_SOURCE_DIR}/base/utf8.cpp
          ${CMAKE_SOURCE_DIR}/base/form_urlencoded.cpp
  LIBRARIES ICU::uc)
