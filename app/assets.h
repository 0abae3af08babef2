// The asset origin's content: the offline page's three embedded files, looked up by path,
// decompressed when served, with the content type of their extension and, on the HTML answer,
// the local pages' content security policy carrying the hash source of the embedded script.
#pragma once

#include "shell/shell.h"

#include <optional>
#include <string>
#include <string_view>

namespace corvane::app {

// The local pages' policy, directives in this order:
//   default-src 'self'; script-src 'self' <hash>; style-src 'self' 'unsafe-inline';
//   img-src 'self' data:; connect-src https://APP_HOST[ <origin.connect_sources>...]
// The shell's extra connect sources (its own channels) are appended as it gives them.
[[nodiscard]] std::string content_security_policy(const shell::AssetOrigin& origin);

// The 'sha256-…' hash source of the embedded "/fallback.js".
[[nodiscard]] std::string_view fallback_script_hash_source();

// The embedded file a requested path names, first match wins: the path itself, the path +
// ".html", the path + "/index.html", and finally "/index.html" (so every path has an answer).
[[nodiscard]] std::string_view resolve_asset_path(std::string_view path);

// The handler the shell calls for every request on its asset origin (event-loop thread).
[[nodiscard]] shell::AssetHandler make_asset_handler(shell::AssetOrigin origin);

}  // namespace corvane::app
