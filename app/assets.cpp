// The asset origin's content (see assets.h).
#include "app/assets.h"

#include "app/embedded_assets.h"
#include "app/settings.h"

#include <brotli/decode.h>

#include <cstdint>

namespace corvane::app {

namespace {

// Answers each request from the embedded table: the path is resolved to an embedded one, that file
// is found and decompressed afresh, and its extension gives the content type. The policy text is
// built once, when the handler is made, and kept inside it. Lookups compare whole paths exactly,
// including case.
const embedded::File* find(std::string_view path) {
    for (const auto& file : embedded::files)
        if (file.path == path) return &file;
    return nullptr;
}

std::string_view content_type(std::string_view path) {
    if (path.ends_with(".html")) return "text/html";
    if (path.ends_with(".css")) return "text/css";
    if (path.ends_with(".js")) return "text/javascript";
    return "application/octet-stream";
}

std::optional<std::string> decompress(const embedded::File& file) {
    std::string out(file.size, '\0');
    // Goes in as the room in `out` and comes back as the bytes written, so a stream that decodes
    // to fewer bytes than file.size is refused too.
    std::size_t size = out.size();
    if (BrotliDecoderDecompress(file.brotli.size(),
                                reinterpret_cast<const std::uint8_t*>(file.brotli.data()), &size,
                                reinterpret_cast<std::uint8_t*>(out.data())) !=
            BROTLI_DECODER_RESULT_SUCCESS ||
        size != file.size)
        return std::nullopt;
    return out;
}

}  // namespace

std::string_view fallback_script_hash_source() { return embedded::script_hash_source; }

std::string content_security_policy(const shell::AssetOrigin& origin) {
    std::string policy = "default-src 'self'; script-src 'self' ";
    policy += fallback_script_hash_source();
    // No page may frame the local pages: a framed one would show the local origin inside
    // someone else's page.
    policy += "; style-src 'self' 'unsafe-inline'; img-src 'self' data:; frame-ancestors 'none'; connect-src ";
    policy += settings::app_origin();
    // These extend connect-src, so that directive has to stay last in the text above.
    for (const auto& source : origin.connect_sources) {
        policy += ' ';
        policy += source;
    }
    return policy;
}

std::string_view resolve_asset_path(std::string_view path) {
    const std::string wanted(path);
    // "/" tries "/", "/.html" and "//index.html", matches none and falls to the last return. The
    // result views the table's own path because `candidate` dies with the loop.
    for (const std::string& candidate : {wanted, wanted + ".html", wanted + "/index.html"})
        if (const auto* file = find(candidate)) return file->path;
    return "/index.html";
}

shell::AssetHandler make_asset_handler(shell::AssetOrigin origin) {
    return [policy = content_security_policy(origin)](const std::string& path) {
        const embedded::File* file = find(resolve_asset_path(path));
        auto body = file ? decompress(*file) : std::nullopt;
        // Only a broken build gets here: the embed step checks every file decompresses.
        if (!body) return shell::AssetResponse{500, "text/plain", "", ""};
        shell::AssetResponse response;
        response.status = 200;
        response.content_type = std::string(content_type(file->path));
        response.body = std::move(*body);
        // Compares the exact text content_type() gives; adding a charset there would drop the
        // policy.
        if (response.content_type == "text/html") response.content_security_policy = policy;
        return response;
    };
}

}  // namespace corvane::app
