# fuzz_update: the updater's manifest, minisign, semver, RFC 3339, ZIP-entry-name and Debian
# control readers.
corvane_add_fuzzer(update
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/fuzz_update.cpp
          ${CMAKE_SOURCE_DIR}/base/semver.cpp
          ${CMAKE_SOURCE_DIR}/base/base64.cpp
          ${CMAKE_SOURCE_DIR}/base/crypto.cpp
          ${CMAKE_SOURCE_DIR}/base/url.cpp
          ${CMAKE_SOURCE_DIR}/base/url_host.cpp
          ${CMAKE_SOURCE_DIR}/base/url_ip_address.cpp
          ${CMAKE_SOURCE_DIR}/base/percent_encoding.cpp
          ${CMAKE_SOURCE_DIR}/base/utf8.cpp
          ${CMAKE_SOURCE_DIR}/update/minisign.cpp
          ${CMAKE_SOURCE_DIR}/update/manifest.cpp
          ${CMAKE_SOURCE_DIR}/update/rfc3339.cpp
          ${CMAKE_SOURCE_DIR}/update/package.cpp
          ${CMAKE_SOURCE_DIR}/update/private_folder.cpp
          ${CMAKE_SOURCE_DIR}/update/debian.cpp
  LIBRARIES ICU::uc PkgConfig::SODIUM PkgConfig::LIBZIP PkgConfig::LIBARCHIVE nlohmann_json::nlohmann_json)
