// Start-up and the setup step: the order of the steps, what ends start-up, and the exit codes
// of closing windows.
#include "program/startup.h"
#include "tests/unit/app_fixture.h"

#include <future>
#include <mutex>

namespace corvane::app_test {
namespace {

using namespace std::chrono_literals;

// Start-up on a thread of its own (it runs the event loop until the application ends), with
// slots that record when they ran and what they found, and a probe that cannot resolve.
class StartupTest : public ::testing::Test {
protected:
    StartupTest() {
        options.make_services = app::default_services;
        // The probe's thread is never joined and may still ask after the test has ended, so it
        // holds the record itself rather than the fixture.
        options.probe_net.resolve = [record = record](std::string_view, std::uint16_t)
            -> Expected<std::vector<asio::ip::tcp::endpoint>> {
            record->note("probe");
            return fail("Host not found");
        };
        options.probe_net.connect = [](const asio::ip::tcp::endpoint&, std::chrono::milliseconds) {
            return false;
        };
        options.slots.subscribe_deep_links = [this](app::Program&) { note("deep links"); };
        options.slots.handle_launch_urls = [this](app::Program&) {
            const auto main = shell.window("main");
            note(std::string("launch urls: main ") + (main ? "exists" : "missing") +
                 (main && main->on_event ? ", close handler set" : ""));
        };
        options.slots.build_tray = [this](app::Program&) -> Expected<void> {
            note("tray");
            if (tray_error) return fail(*tray_error);
            return {};
        };
        options.slots.start_update_flow = [this](app::Program&) { note("update flow"); };
    }

    // A test that failed half-way still ends the application it started.
    ~StartupTest() override {
        if (result.valid()) {
            shell.exit(0);
            result.wait();
        }
    }

    void start() {
        result = std::async(std::launch::async, [this] { return app::run(shell, options); });
    }
    bool setup_done() {
        return shell.wait_until([&] {
            const auto log = shell.log();
            return std::find(log.begin(), log.end(), "setup done") != log.end();
        });
    }
    // The exit code, once the application has ended (nullopt while it still runs).
    std::optional<int> ended(std::chrono::milliseconds wait = 5s) {
        if (result.wait_for(wait) != std::future_status::ready) return std::nullopt;
        return result.get();
    }
    // What the slots and the probe noted, in order.
    struct Record {
        std::mutex mutex;
        std::condition_variable noted;
        std::vector<std::string> notes;

        void note(std::string what) {
            std::lock_guard lock(mutex);
            notes.push_back(std::move(what));
            noted.notify_all();
        }
    };
    void note(std::string what) { record->note(std::move(what)); }
    std::vector<std::string> notes_now() {
        std::lock_guard lock(record->mutex);
        return record->notes;
    }
    bool wait_for_note(const std::string& what) {
        std::unique_lock lock(record->mutex);
        return record->noted.wait_for(lock, 5s, [&] {
            return std::find(record->notes.begin(), record->notes.end(), what) !=
                   record->notes.end();
        });
    }

    std::shared_ptr<Record> record = std::make_shared<Record>();
    testing::TestShell shell;
    app::StartupOptions options;
    std::optional<std::string> tray_error;
    std::future<int> result;
};

TEST_F(StartupTest, SetupRunsItsStepsInOrder) {
    start();
    ASSERT_TRUE(setup_done());
    ASSERT_TRUE(wait_for_note("probe"));
    const auto notes = notes_now();
    // The probe and the update flow both start after the tray; their order between themselves is
    // not fixed (the probe has a thread of its own).
    ASSERT_EQ(notes.size(), 5u);
    EXPECT_EQ(std::vector<std::string>(notes.begin(), notes.begin() + 3),
              (std::vector<std::string>{"deep links", "launch urls: main exists, close handler set",
                                        "tray"}));
    EXPECT_TRUE(std::is_permutation(notes.begin() + 3, notes.end(),
                                    std::vector<std::string>{"probe", "update flow"}.begin()));
    // The main window was built first, on APP_URL, and the failed probe sent it to the offline
    // page; the asset origin serves that page.
    const auto log = shell.log();
    EXPECT_EQ(log.at(0), "claim");   // the guard before anything else
    EXPECT_EQ(log.at(2), "build main " + on_app());
    EXPECT_TRUE(shell.wait_until([&] { return shell.window("main")->url == shell.asset_origin().fallback_url; }));
    const auto page = shell.fetch_asset("/index.html");
    EXPECT_EQ(page.status, 200);
    EXPECT_FALSE(page.content_security_policy.empty());

    shell.user_closes("main");
    EXPECT_EQ(ended(), 0);
}

TEST_F(StartupTest, ClosingMainWithAChartOpenEndsWithZero) {
    start();
    ASSERT_TRUE(setup_done());
    shell.page_requests_new_window("main", on_app("/chart"));
    ASSERT_TRUE(shell.wait_until([&] { return shell.exists("chart-1"); }));
    shell.user_closes("main");
    EXPECT_EQ(ended(), 0);
    EXPECT_EQ(shell.exit_code(), 0);
    EXPECT_TRUE(shell.labels().empty());   // the chart window went with it
}

TEST_F(StartupTest, AHiddenMainWindowKeepsTheApplicationRunning) {
    start();
    ASSERT_TRUE(setup_done());
    shell.page_requests_new_window("main", on_app("/chart"));
    ASSERT_TRUE(shell.wait_until([&] { return shell.exists("chart-1"); }));
    ASSERT_TRUE(shell.hide("main").has_value());
    // A chart window has no close handler of its own: closing it ends nothing.
    shell.user_closes("chart-1");
    EXPECT_EQ(ended(200ms), std::nullopt);
    EXPECT_EQ(shell.exit_code(), std::nullopt);
    shell.exit(0);   // Quit
    EXPECT_EQ(ended(), 0);
}

TEST_F(StartupTest, ATrayFailureEndsStartUpAfterTheMainWindowWasBuilt) {
    tray_error = "cannot create the tray icon";
    start();
    const auto code = ended();
    ASSERT_TRUE(code.has_value());
    EXPECT_NE(*code, 0);
    const auto log = shell.log();
    EXPECT_NE(std::find(log.begin(), log.end(), "build main " + on_app()), log.end());
    EXPECT_EQ(log.back(), "setup failed: cannot create the tray icon");
    // Nothing after the tray ran: no probe, no update flow.
    EXPECT_EQ(notes_now(), (std::vector<std::string>{"deep links",
                                                     "launch urls: main exists, close handler set",
                                                     "tray"}));
}

TEST_F(StartupTest, AMainWindowThatCannotBeBuiltEndsStartUp) {
    shell.fail_build("main", "no display");
    start();
    const auto code = ended();
    ASSERT_TRUE(code.has_value());
    EXPECT_NE(*code, 0);
    EXPECT_EQ(shell.log().back(), "setup failed: no display");
    EXPECT_TRUE(notes_now().empty());
}

TEST_F(StartupTest, AServiceThatCannotInitialiseEndsTheProcessWithTheFatalText) {
    options.make_services = [](shell::Shell&) -> Expected<app::Services> {
        return fail("the session bus is gone");
    };
    ::testing::internal::CaptureStderr();
    start();
    const auto code = ended();
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(code, 1);
    EXPECT_EQ(err, "error while running the Corvane app: the session bus is gone\n");
    EXPECT_EQ(shell.log(), std::vector<std::string>{"claim"});   // the event loop never ran
}

// What the guard's claim decides: a later launch ends with the receiving instance's answer, a
// hanging instance ends this one with a message and non-zero; neither runs anything else. An
// unguarded instance says so once and runs.
TEST_F(StartupTest, TheGuardsClaimDecidesBeforeAnythingExists) {
    struct Case {
        const char* name;
        std::expected<shell::InstanceClaim, shell::GuardError> claim;
        std::optional<int> code;   // nullopt: the program runs
        std::string err;
    };
    const std::vector<Case> cases = {
        {"handed over", shell::InstanceClaim{shell::InstanceRole::handed_over, 0, ""}, 0, ""},
        {"handed over, refused", shell::InstanceClaim{shell::InstanceRole::handed_over, 3, ""}, 3,
         ""},
        {"no answer",
         std::unexpected(shell::GuardError{shell::GuardFailure::primary_not_answering,
                                           "Corvane is already running but does not answer"}),
         1, "Corvane is already running but does not answer\n"},
        {"unguarded", shell::InstanceClaim{shell::InstanceRole::unguarded, 0, "no session bus"},
         std::nullopt, "no session bus\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testing::TestShell local;
        local.set_claim(c.claim);
        options.slots = {};
        ::testing::internal::CaptureStderr();
        auto done = std::async(std::launch::async, [&] { return app::run(local, options); });
        if (!c.code) {
            ASSERT_TRUE(local.wait_until([&] { return local.exists("main"); }));
            local.exit(0);
        }
        const int code = done.get();
        EXPECT_EQ(::testing::internal::GetCapturedStderr(), c.err);
        if (c.code) {
            EXPECT_EQ(code, *c.code);
            EXPECT_EQ(local.log(), std::vector<std::string>{"claim"});
        }
    }
}

TEST_F(StartupTest, EveryLaterLaunchRevealsTheMainWindow) {
    options.on_later_launch = app::default_startup().on_later_launch;
    start();
    ASSERT_TRUE(setup_done());
    shell.set_window_state("main", /*visible=*/false, /*minimized=*/true, /*focused=*/false);
    ASSERT_TRUE(shell.later_launch({{"/usr/bin/corvane"}, "/home/u", ""}).has_value());
    ASSERT_TRUE(shell.wait_until([&] {
        const auto main = shell.window("main");
        return main && main->visible && !main->minimized && main->focused;
    }));
}

}  // namespace
}  // namespace corvane::app_test
