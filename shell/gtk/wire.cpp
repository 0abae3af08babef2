// The GTK shell's engine-boundary formats (see wire.h).
#include "shell/gtk/wire.h"

#include "shell/gtk/bridge_js.h"   // generated from invoke.js and relay.js

#include <optional>


namespace corvane::gtk::wire {

shell::AssetOrigin asset_origin() {
    shell::AssetOrigin origin;
    origin.scheme = asset_scheme;
    // No http form: any local server could answer on an http host, whatever its port.
    origin.http_host.clear();
    origin.fallback_url = std::string(asset_scheme) + "://" + asset_host + "/index.html";
    return origin;
}

std::expected<BridgeRequest, BridgeRequestError> parse_bridge_request(std::string_view message) {
    auto refuse = [](nlohmann::json id, std::string text) {
        return std::unexpected(BridgeRequestError{std::move(id), std::move(text)});
    };
    // Takes the text up to the next line break off the front of `rest`.
    auto line = [](std::string_view& rest) -> std::optional<std::string_view> {
        const auto end = rest.find('\n');
        if (end == std::string_view::npos) return std::nullopt;
        std::string_view out = rest.substr(0, end);
        rest.remove_prefix(end + 1);
        return out;
    };
    std::string_view rest = message;
    const auto origin = line(rest);
    const auto place = origin ? line(rest) : std::nullopt;
    if (!place || (*place != "top" && *place != "frame")) return refuse(nullptr, "invalid bridge call");
    // The id is taken before the call is read, so a call that cannot be read is still answered.
    const auto id_line = line(rest);
    nlohmann::json id = std::string(id_line ? *id_line : rest.substr(0, 64));
    // Every UTF-16 code unit is at most three bytes of UTF-8; the lines added by the relay and
    // the id are within the slack.
    if (message.size() > 3 * max_call_length + 1024) return refuse(std::move(id), call_too_large);
    const auto name_line = id_line ? line(rest) : std::nullopt;
    if (!name_line) return refuse(std::move(id), "invalid bridge call");
    auto name = nlohmann::json::parse(*name_line, nullptr, /*allow_exceptions=*/false);
    if (!name.is_string()) return refuse(std::move(id), "invalid bridge call");
    return BridgeRequest{std::move(id), name.get<std::string>(), std::string(rest), std::string(*origin),
                         *place == "top"};
}

std::string answer_body(const nlohmann::json& id, bool ok, const nlohmann::json& value_or_error_text) {
    nlohmann::json answer = {{"id", id}, {"ok", ok}};
    if (ok) answer["value"] = value_or_error_text;
    else answer["error"] = value_or_error_text;
    // Invalid UTF-8 in a value must not make the answer itself fail.
    return answer.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

shell::CallingPage calling_page(std::string_view origin, bool top_level,
                                const shell::AssetOrigin& assets) {
    const std::string local = assets.scheme + "://localhost";
    if (origin == local && top_level) return {true, std::string(origin)};
    return {false, std::string(origin)};
}

bool decided_in_ui(std::string_view uri) {
    for (std::string_view web : {"http:", "https:", "corvane-refused:", "data:", "blob:"})
        if (uri.starts_with(web)) return false;
    return uri != "about:srcdoc";
}

namespace {
using Values = std::initializer_list<std::pair<std::string_view, std::string_view>>;

std::string fill(std::string script, Values values) {
    for (const auto& [placeholder, value] : values)
        for (auto at = script.find(placeholder); at != std::string::npos;
             at = script.find(placeholder, at + value.size()))
            script.replace(at, placeholder.size(), value);
    return script;
}

std::string fill(std::string script) {
    return fill(std::move(script), {
        {"@INVOKE_FUNCTION@", shell::invoke_function_name},
        {"@CALL_EVENT@", call_event},
        {"@ANSWER_EVENT@", answer_event},
        {"@HANDLER@", bridge_handler},
        {"@MAX_CALL_LENGTH@", std::to_string(max_call_length)},
        {"@TOO_LARGE@", nlohmann::json(call_too_large).dump()},
    });
}
}  // namespace

std::string invoke_script() { return fill(generated::invoke_js); }
std::string relay_script() { return fill(generated::relay_js); }

std::string link_guard_script(const std::vector<std::string>& allowed_hosts,
                              const shell::AssetOrigin& assets) {
    // As JavaScript literals: JSON texts, with no character that ends a script line.
    const std::string hosts = nlohmann::json(allowed_hosts).dump(-1, ' ', true);
    const std::string scheme = nlohmann::json(assets.scheme).dump(-1, ' ', true);
    return fill(generated::link_guard_js, {
        {"@LINK_HANDLER@", link_handler},
        {"@ALLOWED_HOSTS@", hosts},
        {"@ASSET_SCHEME@", scheme},
    });
}

}  // namespace corvane::gtk::wire
