# fuzz_assets: the asset scheme's path lookup over the embedded offline page.
set(fuzz_embedded_assets ${CMAKE_BINARY_DIR}/generated/corvane/embedded_assets.cpp)
set_source_files_properties(${fuzz_embedded_assets} PROPERTIES GENERATED TRUE)
corvane_add_fuzzer(assets
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/fuzz_assets.cpp
          ${CMAKE_SOURCE_DIR}/app/assets.cpp
          ${CMAKE_SOURCE_DIR}/app/settings.cpp
          ${fuzz_embedded_assets}
  LIBRARIES PkgConfig::BROTLI)
# The embedded file is generated for the core library.
add_dependencies(fuzz_assets corvane_core)
