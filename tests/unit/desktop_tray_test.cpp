// The tray: the icon's description, the menu handler's and the click handler's tables, and the
// tray's place in the setup step (a failure ends start-up; Quit ends the run with 0).
#include "desktop/tray_icon.h"

#include "program/startup.h"
#include "tests/unit/app_fixture.h"

#include <thread>

namespace corvane::app_test {
namespace {

using shell::ButtonState;
using shell::MouseButton;
using shell::TrayEvent;

// Runs the tray handlers against the shell's windows and checks them through its log. The second
// window, "chart-1", is there to show that the handlers leave other windows alone.
class TrayTest : public AppTest {
protected:
    // The checks here are EXPECT because gtest's ASSERT macros return from the function, which a
    // constructor does not allow.
    TrayTest() {
        for (const char* label : {"main", "chart-1"}) {
            shell::WindowOptions options;
            options.label = label;
            EXPECT_TRUE(shell.windows().build(options));
        }
        EXPECT_TRUE(build());
    }
    // The icon on the shell's ports, as start-up wires it.
    Expected<void> build() {
        // The exit callback goes to the shell, which logs it, so Quit can be checked like a window
        // action: code 0 appears as "exit 0".
        return desktop::build_tray(shell.tray(), shell.windows(), [this](int code) { shell.exit(code); });
    }
    // What the handlers did to the windows and the loop since clear().
    void clear() { mark = shell.log().size(); }
    // Works on a copy of the log and drops its first `mark` entries: with 5 entries at clear() and
    // 8 now, the last 3 are returned.
    std::vector<std::string> actions_since() {
        auto log = shell.log();
        return {log.begin() + static_cast<std::ptrdiff_t>(mark), log.end()};
    }
    // Log length at the last clear(). While it is 0, actions_since() returns the whole log, set-up
    // included.
    std::size_t mark = 0;
};

TEST_F(TrayTest, TheIcon) {
    auto icon = shell.tray_icon();
    ASSERT_TRUE(icon);
    EXPECT_EQ(icon->id, "main");
    EXPECT_EQ(icon->tooltip, "Corvane");
    EXPECT_EQ(icon->image, shell::TrayImage::default_window_icon);
    EXPECT_FALSE(icon->menu_on_left_click);
    // The whole list is compared, so order counts too. Only the row with empty id and label has
    // its last flag set.
    EXPECT_EQ(icon->menu, (std::vector<shell::TrayMenuItem>{{"show", "Show Corvane", true, false},
                                                             {"hide", "Hide", true, false},
                                                             {"", "", true, true},
                                                             {"quit", "Quit", true, false}}));
    // One icon: a second one with the same id is the shell's to refuse.
    EXPECT_FALSE(build());
}

TEST_F(TrayTest, MenuItems) {
    const std::vector<std::string> reveal = {"unminimize main", "show main", "focus main"};
    struct Case {
        std::string id;
        std::vector<std::string> expected;
    };
    // Ids match exactly, so another case or a trailing space does nothing. "hide" runs after
    // "show", which leaves the main window hidden for the check after the loop.
    const Case cases[] = {
        {"show", reveal},
        {"hide", {"hide main"}},
        {"Show", {}},
        {"quit ", {}},
        {"", {}},
        {"quit", {"exit 0"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        clear();
        // True even for ids that cause no action, so the log comparison below is what tells the
        // cases apart.
        ASSERT_TRUE(shell.tray_menu_item(c.id));
        EXPECT_EQ(actions_since(), c.expected);
    }
    // Hide touched the main window only.
    EXPECT_FALSE(shell.window("main")->visible);
    EXPECT_TRUE(shell.window("chart-1")->visible);
}

TEST_F(TrayTest, ClicksOnlyTheLeftReleaseReveals) {
    // Set before the first clear(), so that only the handler's own actions are compared, and the
    // reveal has both states to undo.
    shell.set_window_state("main", false, true, false);   // hidden and minimised
    struct Case {
        const char* name;
        TrayEvent event;
        bool reveals;
    };
    // The one revealing event comes last, so the window state checked after the loop is its
    // result.
    const Case cases[] = {
        {"left press", {TrayEvent::Kind::click, MouseButton::left, ButtonState::pressed}, false},
        {"right press", {TrayEvent::Kind::click, MouseButton::right, ButtonState::pressed}, false},
        {"right release", {TrayEvent::Kind::click, MouseButton::right, ButtonState::released}, false},
        {"middle press", {TrayEvent::Kind::click, MouseButton::middle, ButtonState::pressed}, false},
        {"middle release", {TrayEvent::Kind::click, MouseButton::middle, ButtonState::released}, false},
        {"left double", {TrayEvent::Kind::double_click, MouseButton::left}, false},
        {"right double", {TrayEvent::Kind::double_click, MouseButton::right}, false},
        {"enter", {TrayEvent::Kind::enter}, false},
        {"move", {TrayEvent::Kind::move}, false},
        {"leave", {TrayEvent::Kind::leave}, false},
        {"left release", {TrayEvent::Kind::click, MouseButton::left, ButtonState::released}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        clear();
        ASSERT_TRUE(shell.tray_event(c.event));
        const std::vector<std::string> reveal = {"unminimize main", "show main", "focus main"};
        EXPECT_EQ(actions_since(), c.reveals ? reveal : std::vector<std::string>());
    }
    auto main = shell.window("main");
    EXPECT_TRUE(main->visible && !main->minimized && main->focused);
    // Without a main window the reveal is nothing.
    shell.user_closes("main");
    // Moves the mark past whatever closing the window logged. Show, hide and the left release must
    // then add nothing.
    clear();
    shell.tray_event({TrayEvent::Kind::click, MouseButton::left, ButtonState::released});
    shell.tray_menu_item("show");
    shell.tray_menu_item("hide");
    EXPECT_EQ(actions_since(), std::vector<std::string>{});
}

TEST(TraySetup, FailureEndsStartupAndQuitEndsTheRun) {
    {
        // This run fails in setup and returns by itself, so it needs no second thread.
        testing::TestShell shell;
        shell.fail_tray("no notification area");
        auto options = app::default_startup();
        options.slots.start_update_flow = nullptr;
        options.probe_net.resolve = [](std::string_view, std::uint16_t)
            -> Expected<std::vector<asio::ip::tcp::endpoint>> { return fail("offline"); };
        EXPECT_EQ(app::run(shell, options), 1);
        // The failure text given to fail_tray() reaches the log, and nothing is logged after it.
        EXPECT_EQ(shell.log().back(), "setup failed: no notification area");
    }
    testing::TestShell shell;
    auto options = app::default_startup();
    options.slots.start_update_flow = nullptr;
    options.probe_net.resolve = [](std::string_view, std::uint16_t)
        -> Expected<std::vector<asio::ip::tcp::endpoint>> { return fail("offline"); };
    // Neither of the exit codes expected here, so the check for 0 passes only if run() really
    // returned it.
    int code = -1;
    // This run lasts until Quit, so it gets its own thread while the test drives the tray from
    // here.
    std::thread run([&] { code = app::run(shell, options); });
    // Setup creates the icon on the other thread; menu items can be chosen only once it exists.
    ASSERT_TRUE(shell.wait_until([&] { return shell.tray_icon().has_value(); }));
    shell.tray_menu_item("hide");
    ASSERT_TRUE(shell.tray_menu_item("quit"));
    // After the join, `code` can be read without a race and the files are those the finished run
    // left.
    run.join();
    EXPECT_EQ(code, 0);
    // The run ended through the loop: the window state was saved, "main" hidden.
    const auto files = shell.file_system().files;
    auto saved = files.find(shell.platform().facts()->config_dir + "/.window-state.json");
    ASSERT_NE(saved, files.end());
    EXPECT_NE(saved->second.find("\"main\": {"), std::string::npos);
    // False because "hide" was chosen before "quit".
    EXPECT_NE(saved->second.find("\"visible\": false"), std::string::npos);
}

}  // namespace
}  // namespace corvane::app_test
