# fuzz_assets: the asset scheme's path lookup over the embedded offline page, embedded here
# again by the build's own tool (the core's copy belongs to a library the fuzz build leaves out).
set(fuzz_embedded_assets ${CMAKE_CURRENT_BINARY_DIR}/embedded_assets.cpp)
set(fuzz_fallback_files
    ${CMAKE_SOURCE_DIR}/app/fallback/index.html
    ${CMAKE_SOURCE_DIR}/app/fallback/fallback.css
    ${CMAKE_SOURCE_DIR}/app/fallback/fallback.js)
add_custom_command(
  OUTPUT ${fuzz_embedded_assets}
  COMMAND corvane_embed_assets ${fuzz_embedded_assets} ${fuzz_fallback_files}
  DEPENDS corvane_embed_assets ${fuzz_fallback_files}
  COMMENT "Embedding the offline page for fuzz_assets"
  VERBATIM)
corvane_add_fuzzer(assets
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/fuzz_assets.cpp
          ${CMAKE_SOURCE_DIR}/app/assets.cpp
          ${CMAKE_SOURCE_DIR}/app/settings.cpp
          ${fuzz_embedded_assets}
  LIBRARIES PkgConfig::BROTLI)
