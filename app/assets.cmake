# The offline page embedded into the core: tools/embed_assets (tools/embed.cmake) runs at build
# time over app/fallback/ and writes a generated source with the Brotli-compressed files and the
# script's hash source. Editing any of the three files (or the host settings) reruns it, so the
# served script and its hash always match.
set(corvane_fallback_files
    ${CMAKE_SOURCE_DIR}/app/fallback/index.html
    ${CMAKE_SOURCE_DIR}/app/fallback/fallback.css
    ${CMAKE_SOURCE_DIR}/app/fallback/fallback.js)
set(corvane_embedded_assets ${CMAKE_BINARY_DIR}/generated/corvane/embedded_assets.cpp)
add_custom_command(
  OUTPUT ${corvane_embedded_assets}
  COMMAND corvane_embed_assets ${corvane_embedded_assets} ${corvane_fallback_files}
  DEPENDS corvane_embed_assets ${corvane_fallback_files}
  COMMENT "Embedding the offline page"
  VERBATIM)
target_sources(corvane_app PRIVATE ${corvane_embedded_assets})
