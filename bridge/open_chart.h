// The `open_chart` command: a chart window on an address of the application host, asked for
// by a page (openChart, or the new-chart shortcut). The app-page check and the opener with
// its counter are shared with the new-window rule (app/chart_windows.h).
#pragma once

#include "app/application.h"
#include "base/error.h"
#include "shell/bridge.h"

#include <string>
#include <string_view>

namespace corvane::bridge {

// Parses `text` as an absolute URL ("bad_url" when it is not one), applies the app-page
// check ("not_our_domain") and opens the chart window; the label, or the window shell's
// error text. Blocks until the window is built: run it on the task runner.
[[nodiscard]] Expected<std::string> open_chart(app::App& app, std::string_view text);

// The bridge command on the application's chart windows: reads `url`, then moves the call into
// a task on the task runner that answers with the label (a JSON string) or the error text.
class OpenChartCommand {
public:
    explicit OpenChartCommand(app::App& app) : app_(&app) {}
    void operator()(shell::BridgeCall call) const;

private:
    app::App* app_;
};

}  // namespace corvane::bridge
