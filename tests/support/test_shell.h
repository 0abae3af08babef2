// The in-process test shell: a deterministic Shell that keeps windows as plain records, logs
// every window and service operation, and lets a test drive what a user or a page would do
// (navigations, new-window requests, bridge calls, closing windows) and inject failures.
//
// Navigations are decided as every shell decides them: shell::navigation_verdict on the
// shell's navigation policy (the site hosts of the configuration it was made with, by default
// the program's own, and its asset origin).
//
// Threads: every method is safe from any thread (one lock). Handlers of a window (outside
// opening, new window, events) are called without the lock held, on the calling thread; tests
// that need the event-loop thread use run() on a thread of their own and post().
#pragma once

#include "shell/shell.h"

#include <chrono>
#include <cstdint>
#include <condition_variable>
#include <deque>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace corvane::testing {

struct TestWindow {
    shell::WindowOptions options;
    std::string url;         // what the top-level document shows now
    // With held loads (hold_loads), the address of the load the program started that is in
    // flight: `url` still shows, as the engine's page on screen does until the load commits.
    bool loads_held = false;
    std::optional<std::string> loading;
    bool visible = true;
    bool minimized = false;
    bool focused = true;
    bool fullscreen = false;
    bool maximized = false;
    bool decorated = true;
    shell::Point position;     // outer, physical pixels
    // The position last asked for by move(), which is what a hidden window's placement
    // answers (as GTK's does), unless hide() hid it: then where it was when hidden.
    shell::Point requested;
    std::optional<shell::Point> hidden_at;
    bool released = false;     // hidden by release(): its placement still says shown
    shell::Size inner;         // physical pixels (the test shell's scale is 1)
    std::vector<std::string> scripts;   // evaluate_script calls, in order
    std::function<void(shell::WindowEvent)> on_event;
    std::vector<std::function<void(shell::WindowEvent)>> observers;
};

// The test shell's file system: files and folders in memory.
struct TestFiles {
    std::map<std::string, std::string> files;
    std::set<std::string> folders;
};

struct BridgeAnswer {
    bool ok = false;
    nlohmann::json value;    // the resolved value, or the rejection text as a JSON string
};

// The test shell's proxy settings: one answer for every address ("direct://" until a test sets
// another), and a record of the addresses asked about. Safe from any thread.
class TestProxyResolver final : public shell::ProxyResolver {
public:
    Expected<std::vector<std::string>> lookup(const std::string& url) override;
    void set_answer(Expected<std::vector<std::string>> answer);
    std::vector<std::string> asked() const;

private:
    mutable std::mutex mutex_;
    Expected<std::vector<std::string>> answer_ = std::vector<std::string>{"direct://"};
    std::vector<std::string> asked_;
};

class TestShell : public shell::Shell, shell::Windows, shell::Notifier, shell::Opener,
                  shell::MessageDialogs, shell::InstanceGuard, shell::Tray, shell::Files,
                  shell::Platform, shell::InstallerLauncher {
public:
    // Made with the program's shell configuration (app::shell_config()), or with `config`.
    TestShell();
    explicit TestShell(shell::ShellConfig config);
    ~TestShell() override;

    // --- Shell -----------------------------------------------------------------------------
    // Runs setup, then serves posted functions until exit() or the last window closed.
    int run(std::function<Expected<void>()> setup) override;
    Expected<void> post(std::function<void()> fn) override;
    void exit(int code) override;
    shell::Windows& windows() override { return *this; }
    shell::InstanceGuard& instance_guard() override { return *this; }
    shell::Notifier& notifier() override { return *this; }
    shell::Opener& opener() override { return *this; }
    shell::MessageDialogs& dialogs() override { return *this; }
    shell::Tray& tray() override { return *this; }
    shell::Files& files() override { return *this; }
    std::shared_ptr<shell::ProxyResolver> proxy_resolver() override { return proxies_; }
    TestProxyResolver& proxies() { return *proxies_; }
    void set_exit_hook(std::function<void()> hook) override;
    void set_bridge_handler(shell::BridgeHandler handler) override;
    shell::AssetOrigin asset_origin() const override;
    void set_asset_handler(shell::AssetHandler handler) override;
    void restart() override;
    void release() override;
    const shell::Platform& platform() const override { return *this; }
    shell::InstallerLauncher& installer_launcher() override { return *this; }

    // --- Windows -----------------------------------------------------------------------------
    Expected<void> build(shell::WindowOptions options) override;
    bool exists(std::string_view label) override;
    std::vector<std::string> labels() override;
    Expected<void> show(std::string_view label) override;
    Expected<void> hide(std::string_view label) override;
    Expected<void> unminimize(std::string_view label) override;
    Expected<void> focus(std::string_view label) override;
    Expected<bool> is_fullscreen(std::string_view label) override;
    Expected<void> set_fullscreen(std::string_view label, bool fullscreen) override;
    Expected<void> navigate(std::string_view label, const std::string& url) override;
    Expected<std::string> current_url(std::string_view label) override;
    Expected<void> evaluate_script(std::string_view label, const std::string& script) override;
    Expected<void> set_event_handler(std::string_view label,
                                     std::function<void(shell::WindowEvent)> handler) override;
    Expected<void> watch_events(std::string_view label,
                                std::function<void(shell::WindowEvent)> observer) override;
    void set_created_hook(std::function<void(const std::string&)> hook) override;
    std::vector<shell::Rect> monitors() override;
    Expected<shell::WindowPlacement> placement(std::string_view label) override;
    Expected<void> set_decorated(std::string_view label, bool decorated) override;
    // move and resize answer like a window system: moved / resized reach the window's
    // handler and observers at once, on the calling thread, when the value changed.
    Expected<void> move(std::string_view label, shell::Point outer) override;
    Expected<void> resize(std::string_view label, shell::Size inner) override;
    Expected<void> maximize(std::string_view label) override;

    // --- Tray --------------------------------------------------------------------------------
    Expected<void> create(shell::TrayIconOptions options) override;

    // --- Files -------------------------------------------------------------------------------
    // A file larger than max_bytes is refused, as the real shells do.
    Expected<std::string> read(const std::string& path, std::size_t max_bytes) override;
    Expected<void> make_folder(const std::string& path) override;
    Expected<void> replace(const std::string& path, std::string_view bytes) override;

    // --- Services ----------------------------------------------------------------------------
    void show(const std::string& title, const std::string& body, shell::Notifier::Done done) override;  // notifier
    void open(const std::string& url, shell::Opener::Done done) override;             // opener
    Expected<void> show(shell::MessageDialogRequest request,
                        std::function<void(bool)> on_answer) override;               // dialogs
    Expected<shell::PlatformFacts> facts() const override;                           // platform
    // The installer launcher launches nothing: it refuses with installer_refusal.
    static constexpr char installer_refusal[] = "the test shell launches no installer";
    Expected<void> available() const override;
    Expected<void> launch(const std::string& file, const std::string& parameters) override;

    // --- Instance guard ----------------------------------------------------------------------
    // Answers with the outcome set by set_claim (primary by default); logged as "claim".
    void set_hand_over(HandOver on_later_launch) override;
    std::expected<shell::InstanceClaim, shell::GuardError> claim() override;

    // --- Driving, as a user or a page would ------------------------------------------------------
    // A top-level navigation started by the page in `label`: asks the window's navigation
    // handler and, when allowed, the window shows `url`. Returns the handler's decision.
    // With `gesture` the user caused it (a refused address may go outside), without it a script did.
    shell::Navigation page_navigates(std::string_view label, const std::string& url, bool gesture = true);
    // A page in `label` asks for a new window on `url`; with `gesture` the user caused it.
    void page_requests_new_window(std::string_view label, const std::string& url, bool gesture = true);
    // A page calls the bridge; waits (up to `timeout`) for the answer.
    std::optional<BridgeAnswer> call_bridge(std::string_view label, shell::CallingPage page,
                                            const std::string& command, nlohmann::json args,
                                            std::chrono::milliseconds timeout =
                                                std::chrono::seconds(5));
    // A later launch of the program reaches this instance: the hand-over callback is queued for
    // the event loop, like a platform guard's. Fails when no callback is installed or the loop
    // has ended.
    Expected<void> later_launch(shell::Launch launch);
    // The user closes the window: its handler hears close_requested, then it is gone.
    void user_closes(std::string_view label);
    // From now on the program's navigations of `label` stay in flight (TestWindow::loading)
    // until commit_load, as a slow server's would.
    void hold_loads(std::string_view label);
    void commit_load(std::string_view label);
    // The user minimises or hides a window by other means (a window hidden so answers its last
    // requested position, not where it was).
    void set_window_state(std::string_view label, bool visible, bool minimized, bool focused);
    // The user moves or resizes a window; the system tells the window's handler and observers.
    void user_moves(std::string_view label, shell::Point outer);
    void user_resizes(std::string_view label, shell::Size inner);
    // The window system changes a window's maximised / fullscreen state (no event follows).
    void set_window_flags(std::string_view label, bool maximized, bool fullscreen);
    // The user clicks the tray icon or chooses a menu item; false when there is no icon.
    bool tray_event(const shell::TrayEvent& event);
    bool tray_menu_item(const std::string& id);
    // Answers the oldest open dialog (false = Later/Esc); false when none is open.
    bool answer_dialog(bool affirmative);
    // Serves a request on the asset origin through the installed handler.
    shell::AssetResponse fetch_asset(const std::string& path);

    // --- Failure injection -------------------------------------------------------------------
    // The next build of a window with this label fails with `message`.
    void fail_build(std::string label, std::string message);
    void fail_notifier(std::optional<std::string> message);
    // While held, the notifier answers nothing (a notification service that has not answered
    // yet); release_notifier() answers what is held, with success, and stops holding.
    void hold_notifier();
    void release_notifier();
    void fail_opener(std::optional<std::string> message);
    // While held, the opener answers nothing (a system that has not answered yet);
    // release_opener() answers what is held, with success, and stops holding.
    void hold_opener();
    void release_opener();
    void fail_fullscreen(std::optional<std::string> message);
    void set_facts(shell::PlatformFacts facts);
    // What the next claim() answers.
    void set_claim(std::expected<shell::InstanceClaim, shell::GuardError> outcome);
    void set_monitors(std::vector<shell::Rect> monitors);
    // false: placement() answers as on Wayland (no position, position_known false).
    void set_positions_known(bool known);
    // Every placement query and window-state operation on this label fails with `message`.
    void fail_placement(std::string label, std::optional<std::string> message);
    // The next tray create() fails with `message`.
    void fail_tray(std::optional<std::string> message);
    // Every replace() / make_folder() fails with `message` (the files stay as they are).
    void fail_files(std::optional<std::string> message);
    void set_file(const std::string& path, std::string bytes);
    // Replaces the asset origin the shell reports (e.g. an unparsable fallback address).
    void set_asset_origin(shell::AssetOrigin origin);
    // The verdict on a navigation of a top-level document to `url` (see the file comment).
    shell::Navigation verdict(const std::string& url) const;

    // --- Observation -------------------------------------------------------------------------
    // Every operation in order, e.g. "build main https://…", "show main", "open mailto:x".
    std::vector<std::string> log() const;
    std::optional<TestWindow> window(std::string_view label) const;
    std::vector<std::string> opened() const;                                // opener calls
    std::vector<std::pair<std::string, std::string>> notifications() const;
    std::vector<shell::MessageDialogRequest> dialogs_shown() const;
    std::optional<int> exit_code() const;
    bool restarted() const;
    bool released() const;
    std::optional<shell::TrayIconOptions> tray_icon() const;
    TestFiles file_system() const;
    // Waits until `pred` holds (checked after each logged operation) or the timeout passes.
    bool wait_until(const std::function<bool()>& pred,
                    std::chrono::milliseconds timeout = std::chrono::seconds(5));

private:
    void record(std::string entry);   // requires lock held
    Expected<void> build_locked(shell::WindowOptions options);
    Expected<TestWindow*> find(std::string_view label);   // requires lock held
    // Calls the window's handler and observers without the lock.
    void emit(std::string_view label, shell::WindowEvent event);

    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::uint64_t changes_ = 0;   // counts the notifications of changed_ (for wait_until)
    std::map<std::string, TestWindow, std::less<>> windows_;
    std::vector<std::string> log_;
    std::deque<std::function<void()>> posted_;
    bool loop_running_ = false;
    bool loop_ended_ = false;
    std::optional<int> exit_code_;
    bool restarted_ = false;
    bool released_ = false;
    shell::BridgeHandler bridge_;
    shell::AssetHandler assets_;
    std::map<std::string, std::string> failing_builds_;
    std::optional<std::string> notifier_error_, opener_error_, fullscreen_error_;
    std::vector<std::string> opened_;
    std::vector<std::pair<std::string, std::string>> notifications_;
    bool notifier_held_ = false;
    std::vector<shell::Notifier::Done> held_notifications_;
    bool opener_held_ = false;
    std::vector<shell::Opener::Done> held_openings_;
    std::vector<shell::MessageDialogRequest> dialogs_;
    std::deque<std::function<void(bool)>> open_dialogs_;
    shell::PlatformFacts facts_;
    shell::ShellConfig config_;
    std::optional<shell::AssetOrigin> asset_origin_;
    HandOver hand_over_;
    std::expected<shell::InstanceClaim, shell::GuardError> claim_outcome_ = shell::InstanceClaim{};
    std::function<void()> exit_hook_;
    std::function<void(const std::string&)> created_hook_;
    std::vector<shell::Rect> monitors_{{0, 0, 1920, 1080}};
    bool positions_known_ = true;
    std::map<std::string, std::string, std::less<>> failing_placement_;
    std::optional<std::string> tray_error_, files_error_;
    std::optional<shell::TrayIconOptions> tray_;
    TestFiles fs_;
    std::shared_ptr<TestProxyResolver> proxies_ = std::make_shared<TestProxyResolver>();
};

}  // namespace corvane::testing
