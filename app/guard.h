// Where a window may go: the site check, the asset-origin check and the navigation decision
// built from them, plus the handlers the window builder gives every window (the navigation
// guard, the new-window rule), the external opening they fall back to, and the main-window
// reveal.
//
// The checks (site_check, asset_origin_check, navigation_allowed) are pure functions over
// parsed URLs, implemented in guard.cpp alone, which depends on nothing but the URL parser
// (base/url*.cpp) and the settings (app/settings.cpp): the GTK shell's web-process extension
// links those files and decides in the web process with the same code as the UI process. The handlers, which need the application, live in
// window_rules.cpp.
#pragma once

#include "base/url.h"
#include "shell/shell.h"
#include "shell/windows.h"

#include <string>
#include <string_view>

namespace corvane::app {

class App;

// Scheme exactly "https", no explicit port (parsing drops a written 443), empty user name (the
// password is not examined), and a host equal to APP_HOST or one of the two site hosts. Path,
// query and fragment are not examined.
[[nodiscard]] bool site_check(const url::Url& url);

// The program's own local origin, in either of the shell's forms: scheme "http" or "https" with
// the shell's http_host, or the shell's private asset scheme with the host "localhost". The port
// is not examined. An empty http_host or scheme in `origin` means the shell has no such form.
[[nodiscard]] bool asset_origin_check(const url::Url& url, const shell::AssetOrigin& origin);

// The navigation decision for the text of an address a top-level document is about to load:
// allowed when it parses and passes the site check or the asset-origin check, or when the text is
// exactly "about:blank". Everything else is refused.
[[nodiscard]] bool navigation_allowed(std::string_view url, const shell::AssetOrigin& origin);

// --- Window handlers (window_rules.cpp) -------------------------------------------------------

// Hands an http, https or mailto address (its parsed text) to the opener; any other scheme, an
// unparsable address and an opener error are dropped without a word.
void open_externally(App& app, const url::Url& url);
void open_externally(App& app, std::string_view url);

// The navigation guard of every window (event-loop thread): allow what navigation_allowed
// allows; otherwise open the address externally and cancel, so the window keeps its page.
[[nodiscard]] shell::Navigation navigation_guard(App& app, const shell::AssetOrigin& origin,
                                                 const std::string& url);

// The new-window rule of every window (event-loop thread): an app page becomes a chart window
// through the chart-window opener, run as a task on the task runner whose result is dropped (the
// handler does not wait); anything else is opened externally. The engine's own pop-up is refused
// by the shell in every case.
void new_window_rule(App& app, const std::string& url);

// Un-minimises, shows and focuses the window "main", ignoring each step's failure; does nothing
// when there is no main window. Callable from any thread.
void reveal_main_window(App& app);

}  // namespace corvane::app
