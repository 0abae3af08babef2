// The native end of the page bridge: the handler the shell calls with every bridge call. It
// runs the access check first, then hands an accepted call to its command by name, and makes
// sure each call is answered exactly once (the Reply of the call sees to "once"; every path
// here answers or hands the call on to a command that does).
//
// Also the commands' argument reading, so that its two rejection texts live in one place.
#pragma once

#include "app/application.h"
#include "base/error.h"
#include "shell/bridge.h"

#include <string>
#include <string_view>

namespace corvane::bridge {

// Registered with the shell at start-up; called on the thread that delivers bridge calls.
// Holds only the application handle.
[[nodiscard]] shell::BridgeHandler make_bridge_handler(app::App& app);

// The text for a name the dispatcher does not handle: "Command " + name + " not found".
[[nodiscard]] std::string not_found(std::string_view command);

// The argument object from the page's JSON text: empty text or null is the empty object;
// text the JSON reader refuses is "invalid bridge call", any other non-object "invalid args: the
// arguments must be an object".
[[nodiscard]] Expected<nlohmann::json> read_arguments(std::string_view text);

// Reads the required text argument `key` of `call`. Missing:
//   "invalid args `key` for command `name`: command name missing required key key"
// not a JSON string:
//   "invalid args `key` for command `name`: " + the JSON library's description of the fault
[[nodiscard]] Expected<std::string> string_argument(const shell::BridgeCall& call,
                                                    std::string_view key);

}  // namespace corvane::bridge
