// The native end of the page bridge: the handler the shell calls with every bridge call. It
// runs the access check first, then hands an accepted call to its command by name, and makes
// sure each call is answered exactly once (the Reply of the call sees to "once"; every path
// here answers or hands the call on to a command that does). The commands read their arguments
// with bridge/arguments.h, so no command calls back into the dispatcher.
#pragma once

#include "bridge/fullscreen.h"
#include "bridge/notify.h"
#include "bridge/open_chart.h"
#include "shell/bridge.h"
#include "signin/sign_in.h"

#include <string>
#include <string_view>

namespace corvane::bridge {

// The commands a page may call, each an object holding the ports it uses; start-up makes them
// (program/startup.h).
struct Commands {
    NotifyCommand notify;
    OpenChartCommand open_chart;
    signin::SignInCommand sign_in_browser;
    FullscreenCommand toggle_fullscreen;
};

// Registered with the shell at start-up; called on the thread that delivers bridge calls.
// Holds the commands' route table.
[[nodiscard]] shell::BridgeHandler make_bridge_handler(Commands commands);

// The text for a name the dispatcher does not handle: "Command " + name + " not found".
[[nodiscard]] std::string not_found(std::string_view command);

}  // namespace corvane::bridge
