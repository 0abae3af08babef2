// The bridge handler: access check, dispatch table, argument reading (see dispatch.h).
#include "bridge/dispatch.h"

#include "bridge/access.h"
#include "bridge/fullscreen.h"
#include "bridge/notify.h"
#include "bridge/open_chart.h"
#include "signin/sign_in.h"

#include <array>

namespace corvane::bridge {

namespace {

using Command = void (*)(app::App&, shell::BridgeCall);

struct Route {
    std::string_view name;
    Command run;
};

// The commands the dispatcher hands calls to. `notify` and `sign_in_browser` answer before they
// return; the other two move the call into a task and answer when the task ends.
constexpr std::array routes = {
    Route{"notify", notify_command},
    Route{"open_chart", open_chart_command},
    Route{"sign_in_browser", signin::sign_in_browser_command},
    Route{"toggle_fullscreen", toggle_fullscreen_command},
};

std::string invalid_args(std::string_view key, std::string_view command) {
    return "invalid args `" + std::string(key) + "` for command `" + std::string(command) + "`: ";
}

}  // namespace

std::string not_found(std::string_view command) {
    return "Command " + std::string(command) + " not found";
}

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

shell::BridgeHandler make_bridge_handler(app::App& app) {
    return [&app](shell::BridgeCall call) {
        if (!is_allowed(call.command, call.window_label, call.page)) {
            call.reply.reject(acl_refusal(call.command));
            return;
        }
        if (call.args_text) {
            auto args = read_arguments(*call.args_text);
            if (!args) {
                call.reply.reject(args.error().message);
                return;
            }
            call.args = std::move(*args);
            call.args_text.reset();
        }
        // std::string_view's == compares the length first, then the bytes.
        for (const Route& route : routes) {
            if (route.name == call.command) {
                route.run(app, std::move(call));
                return;
            }
        }
        call.reply.reject(not_found(call.command));
    };
}

}  // namespace corvane::bridge
