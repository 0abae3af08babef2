// What the GTK shell reads and writes at its engine boundary, as pure functions so that they
// are tested without a display: the bridge call a page posts to the bridge scheme and the
// answer it gets back, the calling page as the engine's Origin header names it, and which
// navigations the UI process decides itself. No GTK or WebKit type here.
#pragma once

#include "base/error.h"
#include "shell/bridge.h"
#include "shell/shell.h"

#include <nlohmann/json.hpp>

#include <string>
#include <string_view>

namespace corvane::gtk::wire {

// The schemes the shell registers with the engine.
inline constexpr char asset_scheme[] = "corvane-asset";
inline constexpr char asset_host[] = "localhost";
inline constexpr char bridge_scheme[] = "corvane-ipc";
// The address the invoke function posts to.
inline constexpr char bridge_endpoint[] = "corvane-ipc://localhost/call";

// The asset origin of the GTK shell. Its pages' policy must let them reach the bridge, so
// the bridge scheme is among the connect-src sources the core adds.
shell::AssetOrigin asset_origin();

struct BridgeRequest {
    std::string command;
    nlohmann::json args;   // always an object
};

// Reads the body the invoke function posts: {"command": text, "args": object}. A missing or
// null `args` is the empty object; anything else that is not an object is refused.
Expected<BridgeRequest> parse_bridge_request(std::string_view body);

// The answer body the invoke function turns into resolve (value) or reject (error text).
std::string answer_body(bool ok, const nlohmann::json& value_or_error_text);

// The calling document as the engine vouches for it: local exactly when the engine-set Origin
// is the private asset scheme's origin; otherwise a remote page whose url is that origin
// ("null" for opaque origins, which no access rule grants).
shell::CallingPage calling_page(std::string_view origin, const shell::AssetOrigin& assets);

// Whether the UI process decides a navigation to `uri` itself (in decide-policy): every
// address that never becomes an http(s) request the web process could see, such as mailto:,
// tel:, data: and about:. The refused-navigation sink is neither: it is the guard's own.
bool decided_in_ui(std::string_view uri);

// The invoke function's script with the bridge endpoint filled in.
std::string invoke_script();

}  // namespace corvane::gtk::wire
