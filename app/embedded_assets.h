// The offline page's files as the build embedded them: generated at build time by
// tools/embed_assets (see app/assets.cmake) from app/fallback/, each Brotli-compressed, with the
// hash source of the embedded script computed from the very bytes embedded.
#pragma once

#include <array>
#include <cstddef>
#include <string_view>

namespace corvane::app::embedded {

struct File {
    std::string_view path;       // "/index.html", "/fallback.css", "/fallback.js"
    std::string_view brotli;     // the compressed bytes
    std::size_t size;            // the size once decompressed
};

extern const std::array<File, 3> files;

// 'sha256-' + Base64 of the SHA-256 of the embedded "/fallback.js" + "'".
extern const std::string_view script_hash_source;

}  // namespace corvane::app::embedded
