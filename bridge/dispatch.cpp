// The bridge handler: access check and dispatch table (see dispatch.h).
#include "bridge/dispatch.h"

#include "bridge/access.h"
#include "bridge/arguments.h"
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

// The commands the dispatcher hands calls to. `sign_in_browser` answers before it returns;
// `notify` answers when the notification service has answered, and the other two move the call
// into a task and answer when the task ends.
constexpr std::array routes = {
    Route{"notify", notify_command},
    Route{"open_chart", open_chart_command},
    Route{"sign_in_browser", signin::sign_in_browser_command},
    Route{"toggle_fullscreen", toggle_fullscreen_command},
};

}  // namespace

std::string not_found(std::string_view command) {
    return "Command " + std::string(command) + " not found";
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
