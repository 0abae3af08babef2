// Argument reading: the argument object of a call, read by the dispatcher once the access check
// has passed, and the commands' required text arguments. A module of its own so that its
// rejection texts live in one place and the commands need nothing of the dispatcher that calls
// them.
#pragma once

#include "base/error.h"
#include "shell/bridge.h"

#include <nlohmann/json.hpp>

#include <string>
#include <string_view>

namespace corvane::bridge {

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
