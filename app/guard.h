// Where a window may go: the program's site check and navigation verdict, plus the handlers
// the window builder gives every window (carrying out an outside opening, the new-window rule),
// the external opening they fall back to, and the main-window reveal.
//
// The checks are the navigation rule of the ports (shell/navigation_rule.h) applied to this
// program's site hosts, the hosts the shells are given in their ShellConfig and decide every
// window's navigations with. The handlers, which use the opener, the task runner and the chart
// windows, live in window_rules.cpp.
#pragma once

#include "base/task_runner.h"
#include "base/url.h"
#include "shell/services.h"
#include "shell/shell.h"
#include "shell/windows.h"

#include <string>
#include <string_view>

namespace corvane::app {

class ChartWindows;

// The site check with this program's hosts (settings::site_check_hosts()): scheme exactly
// "https", no explicit port, empty user name, host equal to APP_HOST or one of the two site
// hosts (see shell::site_check).
[[nodiscard]] bool site_check(const url::Url& url);

// The navigation verdict with this program's site hosts and the shell's asset origin (see
// shell::navigation_verdict), the one table the shells and the page's early click check are
// tested against.
[[nodiscard]] shell::Navigation navigation_verdict(std::string_view url, const shell::AssetOrigin& origin);

// --- Window handlers (window_rules.cpp) -------------------------------------------------------

// Hands an http, https or mailto address (its parsed text) to the opener; any other scheme and
// an opener error are dropped without a word. The outside opening of both handlers.
void open_externally(shell::Opener& opener, const url::Url& url);

// Carries out an open_outside verdict (of the shell's navigation policy or of the new-window
// rule): the external opening of the address in its parsed form; an opener error is dropped.
void open_outside(shell::Opener& opener, const std::string& url);

// The new-window rule of every window (event-loop thread): an app page becomes a chart window
// through the chart windows, opened in a task on the task runner whose result is dropped (the
// handler does not wait), and the verdict is drop; an http, https or mailto address is to be
// opened externally, which the shell carries out, like a refused navigation, only when the user
// caused the request and once per gesture (open_outside); anything else is dropped. The engine's
// own pop-up is refused by the shell in every case.
[[nodiscard]] shell::Navigation new_window_rule(TaskRunner& tasks, const ChartWindows& charts,
                                               const std::string& url);

// Un-minimises, shows and focuses the window "main", ignoring each step's failure; does nothing
// when there is no main window. Callable from any thread.
void reveal_main_window(shell::Windows& windows);

}  // namespace corvane::app
