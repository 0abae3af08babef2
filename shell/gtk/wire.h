// What the GTK shell reads and writes at its engine boundary, as pure functions so that they
// are tested without a display: the bridge call the relay of a document sends and the answer
// it gets back, the calling page as the relay's origin names it, the two bridge scripts, the
// link guard's script, and which navigations the UI process decides itself. No GTK or WebKit type here.
#pragma once

#include "base/error.h"
#include "shell/bridge.h"
#include "shell/navigation_rule.h"
#include "shell/shell.h"

#include <nlohmann/json.hpp>

#include <string>
#include <string_view>
#include <vector>

namespace corvane::gtk::wire {

// The scheme of the asset origin, served by the shell; its host is always "localhost".
inline constexpr char asset_scheme[] = "corvane-asset";
inline constexpr char asset_host[] = "localhost";

// The bridge: the script world the relay runs in (the page cannot run code there), the
// message handler registered in that world only, and the two events by which the page's
// invoke function and the relay of the same document talk.
inline constexpr char bridge_world[] = "corvane-bridge";
inline constexpr char bridge_handler[] = "corvane";
inline constexpr char call_event[] = "corvane-bridge-call";
inline constexpr char answer_event[] = "corvane-bridge-answer";
// The handler, in the bridge world too, by which the top-level document's link guard hands
// the UI process the address of a link click it cancelled (see link_guard.js).
inline constexpr char link_handler[] = "corvane-link";

// The asset origin of the GTK shell. The bridge is no network request, so the local pages'
// policy needs no source of the shell's.
shell::AssetOrigin asset_origin();

// Bounds on the bridge, far above any legitimate call: a call's text (its id, name and
// arguments, in UTF-16 code units as the page's relay measures it) and the calls of one window
// waiting for their answer. Beyond either the call is refused with the text below.
inline constexpr std::size_t max_call_length = std::size_t{1} << 20;
inline constexpr char call_too_large[] = "the bridge call is larger than 1 MiB";
inline constexpr std::size_t max_calls_in_flight = 256;
inline constexpr char too_many_calls[] = "too many bridge calls in flight: at most 256 per window";

struct BridgeRequest {
    nlohmann::json id;        // the page's name for the call (a text), echoed in the answer
    std::string command;
    std::string args_text;    // the page's arguments as written, read only after the access check
    std::string origin;       // the calling document's origin, from the relay's world
    bool top_level = false;   // the window's top-level document (not a frame), from that world
};

// Reads what a relay sends: the calling document's origin, a line break, "top" or "frame", a
// line break, the call's id as the page wrote it, a line break, the command name as a JSON
// string, a line break, then the arguments as JSON text, which stay unread here. The id stands
// outside the JSON texts, so a call that cannot be read (e.g. a name with a lone surrogate,
// which the JSON reader rejects) is still refused with its id and the page gets its answer;
// only a message without the first two lines has no id. A message longer than a call within
// max_call_length can be in UTF-8 is refused with call_too_large before anything is read.
struct BridgeRequestError {
    nlohmann::json id;
    std::string message;
};
std::expected<BridgeRequest, BridgeRequestError> parse_bridge_request(std::string_view message);

// The answer the invoke function turns into resolve (value) or reject (error text).
std::string answer_body(const nlohmann::json& id, bool ok, const nlohmann::json& value_or_error_text);

// The calling document as the engine vouches for it: local exactly when its origin is the
// private asset scheme's origin and it is the window's top-level document (a framed asset page
// is no local page); otherwise a remote page whose url is that origin ("null" for opaque
// origins, which no access rule grants).
shell::CallingPage calling_page(std::string_view origin, bool top_level, const shell::AssetOrigin& assets);

// Whether the UI process decides a navigation to `uri` itself (in decide-policy): the addresses
// that never become a request the web process could see, such as mailto:, tel: and about:.
// Everything that does (http, https, data:, blob:) is the web process's to decide, since only
// it tells a frame's navigation from the top document's: this handler is asked for both. The
// refused-navigation sink is the guard's own, and "about:srcdoc" is only ever a frame's.
bool decided_in_ui(std::string_view uri);

// The invoke function (the page's world) and the relay (the bridge world), filled in.
std::string invoke_script();
std::string relay_script();

// The link guard of a window's top-level document (the bridge world), filled in with the
// navigation policy's site hosts and asset scheme, from which it tells the plainly allowed
// addresses from those the UI process must decide (with the policy's verdict).
std::string link_guard_script(const shell::NavigationPolicy& policy);

}  // namespace corvane::gtk::wire
