// The update flow on the in-process test shell against the local update server: the delay, the
// bilingual dialog, the one-shot answer with every failure counting as Later, and what Install
// leads to for a good package, a bad signature and a missing package.
#include "update/flow.h"

#include "tests/support/test_shell.h"
#include "tests/support/update_fixtures.h"
#include "corvane/build_settings.h"

#include <gtest/gtest.h>

#include <future>
#include <thread>

namespace {

namespace fs = std::filesystem;
using namespace corvane;
using namespace corvane::update;
using namespace std::chrono_literals;

// One run of the program on the test shell: the loop on a thread of its own with a main
// window, the flow started from the setup step as the program does, and ended on destruction.
class FlowRun {
public:
    FlowRun(FlowOptions options, std::function<shell::MessageDialogs*(corvane::testing::TestShell&)> dialogs = {}) {
        options.finished = [this] { finished_.set_value(); };
        FlowPorts ports = shell_flow_ports(shell, runner);
        if (dialogs)
            ports_ = std::make_unique<FlowPorts>(FlowPorts{runner, *dialogs(shell), ports.platform, ports.launcher,
                                                           ports.proxies, ports.post, ports.release, ports.restart});
        else
            ports_ = std::make_unique<FlowPorts>(std::move(ports));
        started_at = std::chrono::steady_clock::now();
        loop_ = std::thread([this, options] {
            (void)shell.run([this, options]() -> Expected<void> {
                shell::WindowOptions main;
                main.label = "main";
                main.start_url = "https://app.example/terminal";
                if (auto built = shell.build(main); !built) return built;
                start_update_flow(*ports_, options);
                return {};
            });
        });
    }
    ~FlowRun() { end(); }

    bool dialog_shown() {
        return shell.wait_until([&] { return !shell.dialogs_shown().empty(); }, 10s);
    }
    bool finished() { return finished_future_.wait_for(10s) == std::future_status::ready; }
    // The program ends: the loop, then the task runner (which abandons a waiting flow).
    void end() {
        shell.exit(0);
        if (loop_.joinable()) loop_.join();
        runner.stop();
    }

    corvane::testing::TestShell shell;
    TaskRunner runner{1, 2};  // one task worker: a flow that held it would stall everything
    std::chrono::steady_clock::time_point started_at;

private:
    std::unique_ptr<FlowPorts> ports_;
    std::thread loop_;
    std::promise<void> finished_;
    std::future<void> finished_future_ = finished_.get_future();
};

class UpdateFlow : public corvane::testing::UpdateStandInSuite {
protected:
    // The updater of a program that asks `manifest` and installs with the recording launcher.
    FlowOptions options(std::string manifest, std::chrono::milliseconds delay = 1ms) {
        FlowOptions o;
        o.delay = delay;
        o.make_updater = [this, manifest](const FlowPorts& ports) -> Expected<Updater> {
            updater_built_at_ = std::chrono::steady_clock::now();
            UpdaterConfig config;
            config.endpoints = {stand_in_->server().url(manifest)};
            config.public_key = stand_in_->signer().public_key_base64();
            config.ca_file = stand_in_->certificate().certificate.string();
            auto platform = ports.platform.facts();
            if (!platform) return std::unexpected(platform.error());
            ProgramFacts facts{*semver::parse("0.1.0"), "Corvane", target_,
                               platform->launch_args, temp_.path().string(), std::nullopt};
            InstallHooks hooks;
            hooks.release = [release = ports.release, this] {
                journal_.add("release");
                release();
            };
            hooks.launcher = launcher_in_use_;
            hooks.end_process = [this](int code) { journal_.add("end " + std::to_string(code)); };
            return Updater::build(config, facts, hooks);
        };
        return o;
    }

    corvane::testing::TempDir temp_;
    corvane::testing::InstallJournal journal_;
    corvane::testing::RecordingLauncher launcher_{journal_};
    shell::InstallerLauncher* launcher_in_use_ = &launcher_;
    TargetFacts target_{"windows", "x86_64", "nsis"};
    std::chrono::steady_clock::time_point updater_built_at_;

    std::size_t manifest_requests(const std::string& manifest) const {
        std::size_t n = 0;
        for (const auto& r : stand_in_->records("__requests")) n += r["path"] == manifest;
        return n;
    }
};

TEST_F(UpdateFlow, OfferedUpdateIsAskedForInBothLanguages) {
    FlowRun run(options("latest.json", 20ms));
    ASSERT_TRUE(run.dialog_shown());
    auto dialog = run.shell.dialogs_shown().front();
    EXPECT_EQ(dialog.title, "Corvane");
    EXPECT_EQ(dialog.kind, shell::DialogKind::information);
    EXPECT_EQ(dialog.affirmative_label, "Install / نصب");
    EXPECT_EQ(dialog.negative_label, "Later / بعدا");
    // The manifest says "v0.2.0"; the dialog shows the normalised 0.2.0 in both sentences.
    EXPECT_EQ(dialog.message,
              "Corvane 0.2.0 is ready. Install it now? The app restarts.\n\n"
              "نسخه 0.2.0 کوروان آماده است. اکنون نصب شود؟ برنامه دوباره اجرا خواهد شد.");
    EXPECT_GE(updater_built_at_ - run.started_at, 20ms);  // the check waited for the delay

    ASSERT_TRUE(run.shell.answer_dialog(false));
    ASSERT_TRUE(run.finished());
    EXPECT_EQ(run.shell.dialogs_shown().size(), 1u);  // asked once per run
    EXPECT_TRUE(journal_.events().empty());
    EXPECT_FALSE(run.shell.released());
    EXPECT_FALSE(run.shell.restarted());
    EXPECT_FALSE(run.shell.exit_code().has_value());  // the program runs on
}

TEST_F(UpdateFlow, NothingIsShownWithoutAnUpdate) {
    for (std::string manifest : {"scenario/none.json", "scenario/204", "scenario/404", "scenario/500",
                                 "scenario/platforms.json", "scenario/not-json.json"}) {
        SCOPED_TRACE(manifest);
        FlowRun run(options(manifest));
        ASSERT_TRUE(run.finished());
        EXPECT_TRUE(run.shell.dialogs_shown().empty());
        EXPECT_FALSE(run.shell.exit_code().has_value());
    }
}

TEST_F(UpdateFlow, InstallWithAGoodPackageReleasesLaunchesAndEnds) {
    FlowRun run(options("latest.json"));
    ASSERT_TRUE(run.dialog_shown());
    ASSERT_TRUE(run.shell.answer_dialog(true));
    ASSERT_TRUE(run.finished());
    auto events = journal_.events();
    ASSERT_EQ(events.size(), 3u);
    EXPECT_EQ(events[0], "release");
    EXPECT_TRUE(events[1].ends_with("Corvane-0.2.0-installer.exe | /P /UPDATE /R /ARGS")) << events[1];
    EXPECT_EQ(events[2], "end 0");
    EXPECT_TRUE(run.shell.released());
    // The end hook returned (a test), so the flow asked for the restart it does after success.
    EXPECT_TRUE(run.shell.restarted());
}

TEST_F(UpdateFlow, InstallFailuresLeaveTheProgramAsItWas) {
    for (std::string manifest : {"scenario/bad-signature.json", "scenario/package-404.json"}) {
        SCOPED_TRACE(manifest);
        journal_.clear();
        FlowRun run(options(manifest));
        ASSERT_TRUE(run.dialog_shown());
        ASSERT_TRUE(run.shell.answer_dialog(true));
        ASSERT_TRUE(run.finished());
        EXPECT_TRUE(journal_.events().empty());
        EXPECT_FALSE(run.shell.released());
        EXPECT_FALSE(run.shell.restarted());
        EXPECT_FALSE(run.shell.exit_code().has_value());
        EXPECT_TRUE(fs::is_empty(temp_.path()));
    }
}

// A dialog service that never shows anything: it fails, or drops the callback unanswered.
class LostDialogs : public shell::MessageDialogs {
public:
    explicit LostDialogs(bool fail) : fail_(fail) {}
    Expected<void> show(shell::MessageDialogRequest, std::function<void(bool)>) override {
        ++requests;
        if (fail_) return corvane::fail("no display");
        return {};
    }
    std::atomic<int> requests{0};

private:
    bool fail_;
};

TEST_F(UpdateFlow, EveryDialogFailureCountsAsLater) {
    LostDialogs dropping(false), failing(true);
    struct Case {
        const char* why;
        shell::MessageDialogs* dialogs;
    } table[] = {
        {"callback dropped unanswered", &dropping},
        {"dialog cannot be shown", &failing},
    };
    for (const auto& c : table) {
        SCOPED_TRACE(c.why);
        FlowRun run(options("latest.json"), [&](auto&) { return c.dialogs; });
        ASSERT_TRUE(run.finished());
        EXPECT_TRUE(journal_.events().empty());
        EXPECT_FALSE(run.shell.restarted());
        EXPECT_FALSE(run.shell.exit_code().has_value());
    }
    EXPECT_EQ(dropping.requests.load(), 1);
    EXPECT_EQ(failing.requests.load(), 1);
}

TEST_F(UpdateFlow, TheDelayHoldsNoWorkerAndAnEarlyExitNeverAsks) {
    std::atomic<bool> asked = false;
    FlowOptions o;
    o.delay = 1h;
    o.make_updater = [&](const FlowPorts&) -> Expected<Updater> {
        asked = true;
        return corvane::fail("not reached");
    };
    FlowRun run(o);
    // The runner's only task worker stays free for other tasks while the flow waits.
    std::promise<void> ran;
    run.runner.spawn([&] { ran.set_value(); });
    EXPECT_EQ(ran.get_future().wait_for(10s), std::future_status::ready);
    // The program ends within the delay: the flow is abandoned before it asks anything.
    run.end();
    EXPECT_FALSE(asked);
    EXPECT_TRUE(run.shell.dialogs_shown().empty());
}

TEST(UpdateFlowProgram, TheProgramsUpdaterUsesTheSettingsAndTheShellsFacts) {
    corvane::testing::TestShell shell;
    TaskRunner runner(1, 1);
    auto updater = make_program_updater(shell_flow_ports(shell, runner), "");
    ASSERT_TRUE(updater.has_value()) << updater.error().message;
    EXPECT_EQ(updater->config().endpoints, std::vector<std::string>{"https://" + std::string(corvane::build::api_host) +
                                                                    "/downloads/desktop/latest.json"});
    EXPECT_EQ(updater->config().public_key, std::string(corvane::build::update_public_key));
    EXPECT_EQ(updater->config().install_mode, InstallMode::passive);
    EXPECT_EQ(updater->user_agent(), "corvane-updater/0.1.0");
    // The certificate is the one start-up was given (the shell's), and only that one.
    EXPECT_EQ(updater->config().ca_file, "");
    EXPECT_EQ(make_program_updater(shell_flow_ports(shell, runner), "/etc/test.pem")->config().ca_file, "/etc/test.pem");
    // The shell's launcher is the one used: the test shell's refuses, so Install stops before
    // anything is downloaded.
    UpdateOffer offer;
    offer.download_url = "https://127.0.0.1:1/never.exe";
    auto installed = updater->download_and_install(offer);
    ASSERT_FALSE(installed.has_value());
    EXPECT_EQ(installed.error().message, corvane::testing::TestShell::installer_refusal);
    EXPECT_FALSE(shell.released());
}

}  // namespace

namespace {

// The launcher of a program that cannot install: run from a build folder, say.
class NotInstalledLauncher final : public corvane::testing::RecordingLauncher {
public:
    using RecordingLauncher::RecordingLauncher;
    Expected<void> available() const override { return corvane::fail("not installed from the package"); }
};

// A program that cannot install what it would offer never asks the update server nor the
// user: one not installed from its package (the launcher is not available), and one from its
// package on a system whose package service is absent.
TEST_F(UpdateFlow, AProgramThatCannotInstallAsksNobody) {
    NotInstalledLauncher not_installed(journal_);
    struct Case {
        const char* why;
        shell::InstallerLauncher* launcher;
        TargetFacts target;
        std::vector<std::string> journal;
    } table[] = {
        {"not from the package", &not_installed, {"linux", "x86_64", std::nullopt}, {}},
        {"no package service", &launcher_, {"linux", "x86_64", "deb"}, {"probe"}},
    };
    launcher_.probe_failure = "PackageKit is not on the system bus";
    for (const auto& c : table) {
        SCOPED_TRACE(c.why);
        journal_.clear();
        launcher_in_use_ = c.launcher;
        target_ = c.target;
        const auto before = manifest_requests("latest.json");
        FlowRun run(options("latest.json"));
        ASSERT_TRUE(run.finished());
        EXPECT_TRUE(run.shell.dialogs_shown().empty());
        EXPECT_EQ(manifest_requests("latest.json"), before);
        EXPECT_EQ(journal_.events(), c.journal);
        EXPECT_FALSE(run.shell.exit_code().has_value());
    }
}

// A program from its package hands the verified package to the package service. Only an
// installed package releases and restarts; a refusal (the user cancelled the password prompt)
// leaves the program as it was; and the saved package is gone afterwards whatever happened,
// also when the program ends while the service works.
TEST_F(UpdateFlow, ADebianPackageGoesToThePackageServiceAndOnlyAnInstalledOneRestarts) {
    const fs::path packages = stand_in_->package("");
    auto deb = corvane::testing::make_deb(packages, "corvane-desktop", "0.2.0", "amd64");
    ASSERT_TRUE(deb) << deb.error().message;
    ASSERT_TRUE(stand_in_->signer().sign(*deb, "version:0.2.0"));
    corvane::testing::write_file(packages / "offer.json",
                                 R"({"version": "0.2.0", "package": "corvane-desktop_0.2.0_amd64.deb"})");
    target_ = {"linux", "x86_64", "deb"};
    auto install_event = [&] {
        auto events = journal_.events();
        return events.size() >= 2 && events[1].starts_with("install ") ? events[1] : std::string();
    };
    for (const char* refusal : {static_cast<const char*>(nullptr), "Failed to obtain authentication."}) {
        SCOPED_TRACE(refusal ? refusal : "installed");
        journal_.clear();
        launcher_.install_failure = refusal ? std::optional<std::string>(refusal) : std::nullopt;
        FlowRun run(options("scenario/deb.json"));
        ASSERT_TRUE(run.dialog_shown());
        ASSERT_TRUE(run.shell.answer_dialog(true));
        ASSERT_TRUE(run.finished());
        const std::string install = install_event();
        EXPECT_TRUE(install.starts_with("install " + (temp_.path() / "Corvane-0.2.0-updater-").string())) << install;
        EXPECT_TRUE(install.ends_with("/Corvane-0.2.0-installer.deb")) << install;  // the file was there
        EXPECT_EQ(journal_.events().front(), "probe");
        EXPECT_EQ(journal_.events().size(), refusal ? 2u : 3u);
        if (!refusal) {
            EXPECT_EQ(journal_.events().back(), "release");
        }
        EXPECT_EQ(run.shell.released(), !refusal);
        EXPECT_EQ(run.shell.restarted(), !refusal);
        if (refusal) {
            EXPECT_FALSE(run.shell.exit_code().has_value());
        }
        EXPECT_TRUE(fs::is_empty(temp_.path()));
    }

    journal_.clear();
    launcher_.install_failure.reset();
    launcher_.hold_install = true;
    {
        FlowRun run(options("scenario/deb.json"));
        ASSERT_TRUE(run.dialog_shown());
        ASSERT_TRUE(run.shell.answer_dialog(true));
        // The journal is not the shell's: polled, bounded.
        for (int i = 0; i < 1000 && install_event().empty(); ++i) std::this_thread::sleep_for(10ms);
        ASSERT_FALSE(install_event().empty());
        EXPECT_FALSE(fs::is_empty(temp_.path()));
        run.end();  // the program ends while the service works: the end does not wait for it
        EXPECT_FALSE(run.shell.restarted());
    }
    EXPECT_TRUE(fs::is_empty(temp_.path()));
    // The service finishing after the program's end reaches nothing.
    ASSERT_TRUE(launcher_.held);
    launcher_.held(Expected<void>());
    launcher_.hold_install = false;
    fs::remove(packages / "offer.json");
}

}  // namespace
