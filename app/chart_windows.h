// Chart windows: the app-page check and the chart-window opener, shared by the new-window rule
// and the `open_chart` command (bridge/open_chart.h). Both ways of opening take their number
// from the one chart-window counter of the application, so labels are never reused within a
// run.
#pragma once

#include "base/error.h"
#include "base/url.h"

#include <string>

namespace corvane::app {

class App;

// The site check narrowed to the application host: scheme exactly "https", no explicit port,
// empty user name, host equal to APP_HOST. The site hosts do not pass.
[[nodiscard]] bool is_app_page(const url::Url& url);

// Takes the next number (an atomic increment, never set back), forms "chart-N" and builds the
// window with the shared window builder. Returns the label, or the builder's error; a failed
// build still uses its number up. Does not check the URL: callers have applied is_app_page.
// Callable from any thread (a task on the task runner in practice).
[[nodiscard]] Expected<std::string> open_chart_window(App& app, const url::Url& url);

}  // namespace corvane::app
