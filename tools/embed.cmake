# The build-time embedding tool for the offline page (see tools/embed_assets.cpp). It compiles
# app/settings.cpp in, so the addresses it writes into the page come from the one definition.
add_executable(corvane_embed_assets
    ${CMAKE_SOURCE_DIR}/tools/embed_assets.cpp
    ${CMAKE_SOURCE_DIR}/app/settings.cpp)
target_include_directories(corvane_embed_assets PRIVATE ${CMAKE_SOURCE_DIR} ${CMAKE_BINARY_DIR}/generated)
target_link_libraries(corvane_embed_assets PRIVATE PkgConfig::BROTLI PkgConfig::SODIUM
                      nlohmann_json::nlohmann_json)
