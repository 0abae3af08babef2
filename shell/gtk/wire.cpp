// The GTK shell's engine-boundary formats (see wire.h).
#include "shell/gtk/wire.h"

#include "shell/gtk/invoke_js.h"   // generated from invoke.js


namespace corvane::gtk::wire {

shell::AssetOrigin asset_origin() {
    shell::AssetOrigin origin;
    origin.scheme = asset_scheme;
    origin.http_host = std::string(asset_scheme) + ".localhost";
    origin.fallback_url = std::string(asset_scheme) + "://" + asset_host + "/index.html";
    origin.connect_sources = {std::string(bridge_scheme) + ":"};
    return origin;
}

Expected<BridgeRequest> parse_bridge_request(std::string_view body) {
    auto parsed = nlohmann::json::parse(body, nullptr, /*allow_exceptions=*/false);
    if (parsed.is_discarded() || !parsed.is_object()) return fail("invalid bridge call");
    auto command = parsed.find("command");
    if (command == parsed.end() || !command->is_string()) return fail("invalid bridge call");
    BridgeRequest request{command->get<std::string>(), nlohmann::json::object()};
    if (auto args = parsed.find("args"); args != parsed.end() && !args->is_null()) {
        if (!args->is_object()) return fail("invalid args: the arguments must be an object");
        request.args = std::move(*args);
    }
    return request;
}

std::string answer_body(bool ok, const nlohmann::json& value_or_error_text) {
    nlohmann::json answer = {{"ok", ok}};
    if (ok) answer["value"] = value_or_error_text;
    else answer["error"] = value_or_error_text;
    // Invalid UTF-8 in a value must not make the answer itself fail.
    return answer.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

shell::CallingPage calling_page(std::string_view origin, const shell::AssetOrigin& assets) {
    const std::string local = assets.scheme + "://localhost";
    if (origin == local) return {true, std::string(origin)};
    return {false, std::string(origin)};
}

bool decided_in_ui(std::string_view uri) {
    for (std::string_view web : {"http:", "https:", "corvane-refused:"})
        if (uri.starts_with(web)) return false;
    return true;
}

std::string invoke_script() {
    std::string script = generated::invoke_js;
    auto fill = [&](std::string_view placeholder, std::string_view value) {
        auto at = script.find(placeholder);
        if (at != std::string::npos) script.replace(at, placeholder.size(), value);
    };
    fill("@BRIDGE_ENDPOINT@", bridge_endpoint);
    fill("@INVOKE_FUNCTION@", shell::invoke_function_name);
    return script;
}

}  // namespace corvane::gtk::wire
