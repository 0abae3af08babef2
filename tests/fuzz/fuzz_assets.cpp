// Fuzz target for the asset origin's path lookup: for any path the engine hands the asset
// scheme's handler, the answer is one of the embedded files (the offline page when nothing else
// fits), never anything else, and every page carries the policy.
#include "app/assets.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

namespace {

[[noreturn]] void report(const char* what, std::string_view input) {
    std::fprintf(stderr, "property violated: %s\ninput: %.*s\n", what, static_cast<int>(input.size()), input.data());
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view input(reinterpret_cast<const char*>(data), size);
    const std::string_view path = corvane::app::resolve_asset_path(input);
    if (path != "/index.html" && path != "/fallback.css" && path != "/fallback.js")
        report("a path outside the embedded files", input);
    static const auto handler = corvane::app::make_asset_handler({"corvane-asset", "", "", {}});
    const auto answer = handler(std::string(input));
    if (answer.status != 200 || answer.body.empty()) report("no file served", input);
    if (answer.content_type == "text/html" && answer.content_security_policy.empty())
        report("a page without its policy", input);
    return 0;
}
