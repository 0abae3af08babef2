// The asset origin, and the bridge call as a relay sends it and its answer (see wire.h): no generated script here, so
// the fuzz target links this file alone.
#include "shell/gtk/wire.h"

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

}  // namespace corvane::gtk::wire
