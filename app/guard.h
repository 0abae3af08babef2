// Where a window may go: the program's site check and navigation decision, plus the handlers
// the window builder gives every window (the navigation guard, the new-window rule), the
// external opening they fall back to, and the main-window reveal.
//
// The checks are the navigation rule of the ports (shell/navigation_rule.h) applied to this
// program's site hosts, so the GTK shell's web-process extension, which is given the same hosts
// in its ShellConfig, decides with the same code as the UI process. The handlers, which need
// the application, live in window_rules.cpp.
#pragma once

#include "base/url.h"
#include "shell/shell.h"
#include "shell/windows.h"

#include <string>
#include <string_view>

namespace corvane::app {

class App;

// The site check with this program's hosts (settings::site_check_hosts()): scheme exactly
// "https", no explicit port, empty user name, host equal to APP_HOST or one of the two site
// hosts (see shell::site_check).
[[nodiscard]] bool site_check(const url::Url& url);

// The navigation decision with this program's site hosts (see shell::navigation_allowed).
[[nodiscard]] bool navigation_allowed(std::string_view url, const shell::AssetOrigin& origin);

// The verdict built on it, the one table the native guard and the page's early click check are
// tested against: allow what navigation_allowed allows; of the rest, http, https and mailto
// addresses go outside (when the user caused the navigation) and everything else is dropped.
[[nodiscard]] shell::Navigation navigation_verdict(std::string_view url, const shell::AssetOrigin& origin);

// --- Window handlers (window_rules.cpp) -------------------------------------------------------

// Hands an http, https or mailto address (its parsed text) to the opener; any other scheme and
// an opener error are dropped without a word. The outside opening of both handlers.
void open_externally(App& app, const url::Url& url);

// The navigation guard of every window (event-loop thread): navigation_verdict. It has no effect
// of its own: the shell carries out an open_outside verdict through open_outside below.
[[nodiscard]] shell::Navigation navigation_guard(const shell::AssetOrigin& origin, const std::string& url);

// Carries out an open_outside verdict (of the guard or of the new-window rule): the external
// opening of the address in its parsed form; an opener error is dropped.
void open_outside(App& app, const std::string& url);

// The new-window rule of every window (event-loop thread): an app page becomes a chart window
// through the chart-window opener, run as a task on the task runner whose result is dropped (the
// handler does not wait), and the verdict is drop; an http, https or mailto address is to be
// opened externally, which the shell carries out, like a refused navigation, only when the user
// caused the request and once per gesture (open_outside); anything else is dropped. The engine's
// own pop-up is refused by the shell in every case.
[[nodiscard]] shell::Navigation new_window_rule(App& app, const std::string& url);

// Un-minimises, shows and focuses the window "main", ignoring each step's failure; does nothing
// when there is no main window. Callable from any thread.
void reveal_main_window(shell::Windows& windows);

}  // namespace corvane::app
