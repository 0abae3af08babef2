// The exchange script (see completion.h): signin/exchange_script.js, embedded at build time,
// with its four values written in as JSON string literals.
#include "signin/completion.h"

#include <nlohmann/json.hpp>

#include <cstddef>
#include <initializer_list>
#include <utility>

namespace corvane::resource {
extern const unsigned char exchange_script[];
extern const std::size_t exchange_script_size;
}  // namespace corvane::resource

namespace corvane::signin {

namespace {

// A JSON string literal is a JavaScript one. Invalid UTF-8 (nothing the checks let through
// reaches here, but the script must stay a script) becomes U+FFFD instead of an exception.
std::string literal(std::string_view text) {
    return nlohmann::json(std::string(text)).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace

std::string exchange_script(std::string_view exchange_url, std::string_view code,
                            std::string_view verifier, std::string_view token_key) {
    std::string script(reinterpret_cast<const char*>(resource::exchange_script), resource::exchange_script_size);
    // The build checked that each placeholder stands exactly once, as an argument of the call.
    const std::initializer_list<std::pair<std::string_view, std::string_view>> values = {
        {"@ADDRESS@", exchange_url}, {"@CODE@", code}, {"@VERIFIER@", verifier}, {"@TOKEN_KEY@", token_key}};
    for (const auto& [placeholder, value] : values)
        script.replace(script.find(placeholder), placeholder.size(), literal(value));
    // The script ends with the call (the file's final line break is not part of it).
    while (!script.empty() && (script.back() == '\n' || script.back() == '\r')) script.pop_back();
    return script;
}

}  // namespace corvane::signin
