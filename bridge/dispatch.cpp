// The bridge handler: access check and dispatch table (see dispatch.h).
#include "bridge/dispatch.h"

#include "bridge/access.h"
#include "bridge/arguments.h"

#include <array>
#include <functional>

namespace corvane::bridge {

namespace {

struct Route {
    std::string_view name;
    std::function<void(shell::BridgeCall)> run;
};
using Routes = std::array<Route, 4>;

// The commands the dispatcher hands calls to, by name. `notify` answers when the notification
// service has answered and `sign_in_browser` when the opener has; the other two move the call
// into a task and answer when the task ends.
Routes route_table(const Commands& commands) {
    return {
        Route{"notify", commands.notify},
        Route{"open_chart", commands.open_chart},
        Route{"sign_in_browser", commands.sign_in_browser},
        Route{"toggle_fullscreen", commands.toggle_fullscreen},
    };
}

}  // namespace

std::string not_found(std::string_view command) {
    return "Command " + std::string(command) + " not found";
}

shell::BridgeHandler make_bridge_handler(Commands commands) {
    return [routes = route_table(commands)](shell::BridgeCall call) {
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
                route.run(std::move(call));
                return;
            }
        }
        call.reply.reject(not_found(call.command));
    };
}

}  // namespace corvane::bridge
