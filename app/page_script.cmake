# The page script's build step: app/page_script.js is embedded byte for byte when the core is
# built (cmake/EmbedText.cmake), so the script stays a resource file; its two placeholders, the
# application host and the version, are filled by app/page_script.cpp.
corvane_embed_text(corvane_app ${CMAKE_SOURCE_DIR}/app/page_script.js NAME page_script
                   PLACEHOLDERS "@APP_HOST@" "@VERSION@")
