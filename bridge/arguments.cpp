// The commands' argument reading (see arguments.h).
#include "bridge/arguments.h"

namespace corvane::bridge {

namespace {

std::string invalid_args(std::string_view key, std::string_view command) {
    return "invalid args `" + std::string(key) + "` for command `" + std::string(command) + "`: ";
}

}  // namespace

Expected<nlohmann::json> read_arguments(std::string_view text) {
    if (text.empty()) return nlohmann::json::object();
    auto args = nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/false);
    if (args.is_discarded()) return fail("invalid bridge call");
    if (args.is_null()) return nlohmann::json::object();
    if (!args.is_object()) return fail("invalid args: the arguments must be an object");
    return args;
}

Expected<std::string> string_argument(const shell::BridgeCall& call, std::string_view key) {
    const nlohmann::json& args = call.args;
    // A non-object has no members, so every key of it is missing.
    const auto member = args.is_object() ? args.find(key) : args.end();
    if (!args.is_object() || member == args.end()) {
        return fail(invalid_args(key, call.command) + "command " + call.command +
                    " missing required key " + std::string(key));
    }
    try {
        return member->get<std::string>();
    } catch (const nlohmann::json::exception& e) {
        // The JSON library's own description, e.g. "[json.exception.type_error.302] type
        // must be string, but is null".
        return fail(invalid_args(key, call.command) + e.what());
    }
}

}  // namespace corvane::bridge
