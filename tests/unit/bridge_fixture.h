// The bridge tests' common ground: a test shell with the bridge handler installed, the task
// runner the commands use, and the calling pages the tests send from.
#pragma once

#include "app/chart_windows.h"
#include "app/settings.h"
#include "app/window_builder.h"
#include "base/task_runner.h"
#include "bridge/dispatch.h"
#include "program/startup.h"
#include "tests/support/test_shell.h"

#include <gtest/gtest.h>

#include <string>

namespace corvane::bridge_test {

inline shell::CallingPage remote(std::string url) { return shell::CallingPage{false, std::move(url)}; }
inline shell::CallingPage local_page() {
    return shell::CallingPage{true, "corvane-asset://localhost/index.html"};
}
// The terminal page on the application host.
inline shell::CallingPage app_page(std::string path = "/terminal") {
    return remote("https://" + std::string(settings::app_host) + path);
}

class BridgeTest : public ::testing::Test {
protected:
    BridgeTest() {
        shell.set_bridge_handler(
            bridge::make_bridge_handler(app::bridge_commands(shell, tasks, charts, sign_in)));
    }
    // Running tasks hold the builder and the chart windows: they end before those go.
    ~BridgeTest() override { tasks.stop(); }

    // One call from `page` in the window `label`; a call left unanswered fails the test.
    testing::BridgeAnswer call(const std::string& label, shell::CallingPage page,
                               const std::string& command, nlohmann::json args) {
        auto answer = shell.call_bridge(label, std::move(page), command, std::move(args));
        EXPECT_TRUE(answer.has_value()) << command << " was not answered";
        return answer.value_or(testing::BridgeAnswer{false, "not answered"});
    }

    testing::TestShell shell;
    TaskRunner tasks{4, 1};
    app::ChartCounter chart_counter;
    app::WindowBuilder builder{shell.windows(), shell.opener(), tasks, chart_counter};
    app::ChartWindows charts{builder, chart_counter};
    signin::SignIn sign_in;
};

}  // namespace corvane::bridge_test
