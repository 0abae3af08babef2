// The app tests' common ground: a test shell, the task runner, the window builder and the chart
// windows over them as start-up wires them, and the addresses the tests use, all derived from
// the build settings.
#pragma once

#include "app/chart_windows.h"
#include "app/settings.h"
#include "app/window_builder.h"
#include "base/task_runner.h"
#include "tests/support/test_shell.h"

#include <gtest/gtest.h>

#include <string>

namespace corvane::app_test {

inline std::string app_host() { return std::string(settings::app_host); }
inline std::string site(int i) { return settings::site_hosts().at(i); }
inline std::string on_app(std::string path = "/terminal") { return "https://" + app_host() + path; }

class AppTest : public ::testing::Test {
protected:
    // Tasks hold the builder and the chart windows: the running ones end before those go.
    ~AppTest() override { tasks.stop(); }

    testing::TestShell shell;
    TaskRunner tasks{2, 1};
    app::ChartCounter chart_counter;
    app::WindowBuilder builder{shell.windows(), shell.opener(), tasks, chart_counter};
    app::ChartWindows charts{builder, chart_counter};
};

}  // namespace corvane::app_test
