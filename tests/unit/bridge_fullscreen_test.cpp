// toggle_fullscreen: acts on the calling window only, read then set the opposite.
#include "tests/unit/bridge_fixture.h"

#include <gtest/gtest.h>

namespace corvane::bridge_test {
namespace {

using BridgeFullscreen = BridgeTest;
using nlohmann::json;

TEST_F(BridgeFullscreen, TogglesTheCallingWindowAndTwiceReturnsIt) {
    ASSERT_TRUE(shell.build({.label = "main", .start_url = app_page().url}));
    ASSERT_TRUE(shell.build({.label = "chart-1", .start_url = app_page("/chart").url}));

    const bool expected_chart[] = {true, false, true};
    for (bool chart_state : expected_chart) {
        SCOPED_TRACE(chart_state);
        // Page arguments are ignored: the window is the one that sent the call.
        const auto answer = call("chart-1", app_page("/chart"), "toggle_fullscreen", {{"label", "main"}});
        EXPECT_TRUE(answer.ok);
        EXPECT_EQ(answer.value, nullptr);
        EXPECT_EQ(shell.window("chart-1")->fullscreen, chart_state);
        EXPECT_FALSE(shell.window("main")->fullscreen);
    }
    const auto answer = call("main", local_page(), "toggle_fullscreen", json::object());
    EXPECT_TRUE(answer.ok);
    EXPECT_TRUE(shell.window("main")->fullscreen);
    EXPECT_TRUE(shell.window("chart-1")->fullscreen);
}

TEST_F(BridgeFullscreen, WindowShellErrorsReachThePageAsText) {
    ASSERT_TRUE(shell.build({.label = "main", .start_url = app_page().url}));
    shell.fail_fullscreen("fullscreen is not supported here");
    auto answer = call("main", app_page(), "toggle_fullscreen", json::object());
    EXPECT_FALSE(answer.ok);
    EXPECT_EQ(answer.value, "fullscreen is not supported here");

    shell.fail_fullscreen(std::nullopt);
    // A window that has gone by the time the task runs is not found.
    answer = call("chart-9", app_page(), "toggle_fullscreen", json::object());
    EXPECT_FALSE(answer.ok);
    EXPECT_EQ(answer.value, "window not found: chart-9");
    EXPECT_FALSE(shell.window("main")->fullscreen);
}

}  // namespace
}  // namespace corvane::bridge_test
