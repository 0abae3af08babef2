// The `open_chart` command: a chart window on an address of the application host, asked for
// by a page (openChart, or the new-chart shortcut). The app-page check and the chart windows
// with their counter are shared with the new-window rule (app/chart_windows.h).
#pragma once

#include "app/chart_windows.h"
#include "base/error.h"
#include "base/task_runner.h"
#include "shell/bridge.h"

#include <string>
#include <string_view>

namespace corvane::bridge {

// Parses `text` as an absolute URL ("bad_url" when it is not one), applies the app-page
// check ("not_our_domain") and opens the chart window; the label, or the window shell's
// error text. Blocks until the window is built: run it on the task runner.
[[nodiscard]] Expected<std::string> open_chart(const app::ChartWindows& charts, std::string_view text);

// The bridge command on the chart windows: reads `url`, then moves the call into a task on the
// task runner that answers with the label (a JSON string) or the error text.
class OpenChartCommand {
public:
    OpenChartCommand(app::ChartWindows charts, TaskRunner& tasks) : charts_(charts), tasks_(&tasks) {}
    void operator()(shell::BridgeCall call) const;

private:
    app::ChartWindows charts_;
    TaskRunner* tasks_;
};

}  // namespace corvane::bridge
