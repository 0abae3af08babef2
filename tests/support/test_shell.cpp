// The in-process test shell (see test_shell.h).
#include "tests/support/test_shell.h"

#include "app/shell_config.h"
#include "shell/navigation_rule.h"

#include <utility>

namespace corvane::testing {

namespace {
// Plays a desktop shell in memory: windows, tray, files, dialogs and services are plain records
// that the program changes through the shell interface and a test drives and reads back. One mutex
// guards the shell's changing state. run() takes posted work from a queue until an exit code is
// set or no window and no work are left. Logged actions go through record(), which also wakes
// run() and wait_until(). Callbacks are taken out under the lock and called after it is released,
// so they may call back into the shell.
std::string window_not_found(std::string_view label) {
    return "window not found: " + std::string(label);
}
}  // namespace

// Starts from the program's own configuration, so the navigation policy in verdict() uses the same
// site hosts unless a test passes another one.
TestShell::TestShell() : TestShell(app::shell_config()) {}

// The platform facts are fixed here rather than read from the machine, so tests give the same
// result on any host; set_facts() replaces them. config_ is read without the lock later, so it
// must not change after construction.
TestShell::TestShell(shell::ShellConfig config) : config_(std::move(config)) {
    facts_.os = "linux";
    facts_.arch = "x86_64";
    facts_.temp_dir = "/tmp";
    facts_.config_dir = "/tmp/com.corvane.desktop";
    facts_.launch_args = {"/usr/bin/corvane"};
}

TestShell::~TestShell() = default;

// The caller must hold mutex_. The change count moves with the log entry, because wait_until()
// compares that count to tell whether anything happened since it last looked.
void TestShell::record(std::string entry) {
    log_.push_back(std::move(entry));
    ++changes_;
    changed_.notify_all();
}

// The caller must hold mutex_ and keep it while using the pointer: it points into windows_, and
// user_closes() or the end of run() can remove the window once the lock is free.
Expected<TestWindow*> TestShell::find(std::string_view label) {
    auto it = windows_.find(label);
    if (it == windows_.end()) return fail(window_not_found(label));
    return &it->second;
}

// --- Shell ----------------------------------------------------------------------------------

int TestShell::run(std::function<Expected<void>()> setup) {
    {
        std::lock_guard lock(mutex_);
        loop_running_ = true;
        record("run");
    }
    // Runs unlocked, since setup builds windows and posts work through methods that take the lock.
    // A failure returns 1 at once: posted work and the exit hook do not run, and the windows stay
    // for a test to look at.
    if (auto ok = setup(); !ok) {
        std::lock_guard lock(mutex_);
        record("setup failed: " + ok.error().message);
        loop_running_ = false;
        loop_ended_ = true;
        return 1;
    }
    // The lock is held from here on except while a posted function or the exit hook runs.
    std::unique_lock lock(mutex_);
    record("setup done");
    for (;;) {
        // Work posted before or during setup is already in the queue, so the first wait can pass
        // at once. A setup that leaves no window and no work ends the loop right away.
        changed_.wait(lock, [&] { return exit_code_ || !posted_.empty() || windows_.empty(); });
        // An exit code wins over queued work, which is then left unrun. Without one, the queue is
        // emptied even after the last window is gone: two functions posted with no window open
        // both run before the loop ends.
        if (exit_code_ || (posted_.empty() && windows_.empty())) break;
        // Taken off the queue before the unlock, so the function can post more work without
        // disturbing the entry being run.
        auto fn = std::move(posted_.front());
        posted_.pop_front();
        lock.unlock();
        fn();
        lock.lock();
    }
    // The end-of-run work, while the open windows still exist.
    if (auto hook = std::move(exit_hook_)) {
        // The hook may ask for placements or other window state, and those calls need the lock.
        // post() still accepts work during the hook, but nothing takes it from the queue any more.
        lock.unlock();
        hook();
        lock.lock();
        record("exit hook");
    }
    loop_running_ = false;
    // Set under the same lock as the clearing below, so from here on post() refuses instead of
    // queueing work that would not run.
    loop_ended_ = true;
    windows_.clear();
    record("loop ended");
    // Running out of windows without a call to exit() or restart() counts as success, code 0.
    return exit_code_.value_or(0);
}

Expected<void> TestShell::post(std::function<void()> fn) {
    std::lock_guard lock(mutex_);
    // Only an ended loop refuses. Before run() starts, work is accepted and waits in the queue for
    // it.
    if (loop_ended_) return fail("the event loop has ended");
    posted_.push_back(std::move(fn));
    ++changes_;
    changed_.notify_all();
    return {};
}

void TestShell::exit(int code) {
    std::lock_guard lock(mutex_);
    // The first code stays: exit(3) followed by exit(0) makes run() return 3, though both calls
    // appear in the log. The notification in record() wakes the loop.
    if (!exit_code_) exit_code_ = code;
    record("exit " + std::to_string(code));
}

void TestShell::set_bridge_handler(shell::BridgeHandler handler) {
    std::lock_guard lock(mutex_);
    bridge_ = std::move(handler);
}

// Takes the lock, so code that already holds it must not call this, nor verdict(), which does. An
// origin given by set_asset_origin() comes before the default.
shell::AssetOrigin TestShell::asset_origin() const {
    std::lock_guard lock(mutex_);
    if (asset_origin_) return *asset_origin_;
    return {"corvane-asset", "corvane-asset.localhost", "corvane-asset://localhost/index.html", {}};
}

void TestShell::set_asset_handler(shell::AssetHandler handler) {
    std::lock_guard lock(mutex_);
    assets_ = std::move(handler);
}

void TestShell::restart() {
    std::lock_guard lock(mutex_);
    restarted_ = true;
    // A restart ends the loop like an exit with code 0, but keeps a code that was set earlier.
    if (!exit_code_) exit_code_ = 0;
    record("restart");
}

void TestShell::release() {
    std::lock_guard lock(mutex_);
    released_ = true;
    // With the tray icon gone, tray_event() and tray_menu_item() answer false, and create() may
    // make a new icon.
    tray_.reset();
    // As the GTK shell: hidden, keeping where it was and that it was shown.
    for (auto& [label, w] : windows_) {
        // Only a window that was visible is marked as released; placement() then still reports it
        // as visible although it is hidden. One the program had already hidden keeps its earlier
        // remembered position.
        if (w.visible) {
            w.hidden_at = w.position;
            w.released = true;
        }
        w.visible = false;
    }
    record("release");
}

void TestShell::set_hand_over(HandOver on_later_launch) {
    std::lock_guard lock(mutex_);
    hand_over_ = std::move(on_later_launch);
}

// Gives the outcome set by set_claim() and does not use it up, so repeated claims get the same
// answer.
std::expected<shell::InstanceClaim, shell::GuardError> TestShell::claim() {
    std::lock_guard lock(mutex_);
    record("claim");
    return claim_outcome_;
}

void TestShell::set_claim(std::expected<shell::InstanceClaim, shell::GuardError> outcome) {
    std::lock_guard lock(mutex_);
    claim_outcome_ = std::move(outcome);
}

Expected<void> TestShell::later_launch(shell::Launch launch) {
    HandOver callback;
    {
        std::lock_guard lock(mutex_);
        if (!hand_over_) return fail("no hand-over callback");
        // Copied, not moved, so that a test can play several later launches with one callback.
        callback = hand_over_;
    }
    // The callback runs from the loop, not on the calling thread, so the launch has no effect
    // until run() reaches it. After the loop has ended this returns the error from post().
    return post([callback = std::move(callback), launch = std::move(launch)] { callback(launch); });
}

Expected<shell::PlatformFacts> TestShell::facts() const {
    std::lock_guard lock(mutex_);
    return facts_;
}

// Notes the address before answering, so asked() lists failed lookups too. The answer is the same
// for each address until set_answer() changes it.
Expected<std::vector<std::string>> TestProxyResolver::lookup(const std::string& url) {
    std::lock_guard lock(mutex_);
    asked_.push_back(url);
    return answer_;
}

void TestProxyResolver::set_answer(Expected<std::vector<std::string>> answer) {
    std::lock_guard lock(mutex_);
    answer_ = std::move(answer);
}

std::vector<std::string> TestProxyResolver::asked() const {
    std::lock_guard lock(mutex_);
    return asked_;
}

// The shell's own installer launcher refuses here and in launch(), which still logs the command so
// that a test can see the attempt.
Expected<void> TestShell::available() const { return fail(installer_refusal); }

Expected<void> TestShell::launch(const std::string& file, const std::string& parameters) {
    std::lock_guard lock(mutex_);
    record("launch " + file + " " + parameters);
    return fail(installer_refusal);
}

// --- Windows --------------------------------------------------------------------------------

Expected<void> TestShell::build(shell::WindowOptions options) {
    // Copied first because options is moved away below and the hook still needs the label.
    std::string label = options.label;
    std::function<void(const std::string&)> hook;
    {
        // build_locked() takes the lock itself, so it must be free here. The hook is called only
        // after a successful build, when the window is in the map and can be found by its label.
        auto built = build_locked(std::move(options));
        if (!built) return built;
        std::lock_guard lock(mutex_);
        hook = created_hook_;
    }
    if (hook) hook(label);
    return {};
}

Expected<void> TestShell::build_locked(shell::WindowOptions options) {
    std::lock_guard lock(mutex_);
    // An injected failure is used up by one build: after fail_build() the first attempt with that
    // label fails and the next one goes through. It is checked before the duplicate label.
    if (auto it = failing_builds_.find(options.label); it != failing_builds_.end()) {
        std::string message = std::move(it->second);
        failing_builds_.erase(it);
        record("build failed " + options.label);
        return fail(std::move(message));
    }
    if (windows_.contains(options.label)) return fail("a window labelled " + options.label + " exists");
    // The label, address and size are read before options is moved into the window below.
    std::string label = options.label;
    record("build " + label + " " + options.start_url);
    TestWindow w;
    w.url = options.start_url;
    w.inner = options.inner_size;
    w.options = std::move(options);
    windows_.emplace(label, std::move(w));
    return {};
}

bool TestShell::exists(std::string_view label) {
    std::lock_guard lock(mutex_);
    return windows_.contains(label);
}

std::vector<std::string> TestShell::labels() {
    std::lock_guard lock(mutex_);
    std::vector<std::string> out;
    for (auto& [label, w] : windows_) out.push_back(label);
    return out;
}

// Defines an operation that does nothing but set one field. The window is looked up before the log
// entry, so an unknown label returns an error and leaves no trace in the log.
#define CORVANE_WINDOW_OP(name, body)                                \
    Expected<void> TestShell::name(std::string_view label) {         \
        std::lock_guard lock(mutex_);                                \
        auto w = find(label);                                        \
        if (!w) return std::unexpected(w.error());                   \
        record(#name " " + std::string(label));                      \
        (*w)->body;                                                  \
        return {};                                                   \
    }
// The second argument is pasted after the window pointer, so this sets its minimized field to
// false and logs "unminimize main" for a window labelled main.
CORVANE_WINDOW_OP(unminimize, minimized = false)
CORVANE_WINDOW_OP(focus, focused = true)
#undef CORVANE_WINDOW_OP

Expected<void> TestShell::show(std::string_view label) {
    std::lock_guard lock(mutex_);
    auto w = find(label);
    if (!w) return std::unexpected(w.error());
    record("show " + std::string(label));
    // Takes the remembered position out in any case but restores it only if the window was hidden.
    // Hidden at (10, 20), a window comes back at (10, 20) even if user_moves() changed its
    // position meanwhile.
    if (auto at = std::exchange((*w)->hidden_at, std::nullopt); at && !(*w)->visible)
        (*w)->position = *at;
    (*w)->visible = true;
    (*w)->released = false;
    return {};
}

Expected<void> TestShell::hide(std::string_view label) {
    std::lock_guard lock(mutex_);
    auto w = find(label);
    if (!w) return std::unexpected(w.error());
    record("hide " + std::string(label));
    // Hiding a window twice keeps the position from the first time, when it was still on screen.
    if ((*w)->visible) (*w)->hidden_at = (*w)->position;
    (*w)->visible = false;
    return {};
}

Expected<bool> TestShell::is_fullscreen(std::string_view label) {
    std::lock_guard lock(mutex_);
    // The injected error comes before the lookup, so it is returned even for an unknown label, and
    // it stays until fail_fullscreen() clears it.
    if (fullscreen_error_) return fail(*fullscreen_error_);
    auto w = find(label);
    if (!w) return std::unexpected(w.error());
    return (*w)->fullscreen;
}

Expected<void> TestShell::set_fullscreen(std::string_view label, bool fullscreen) {
    // A change made here is logged but sends no window event to the handlers.
    std::lock_guard lock(mutex_);
    if (fullscreen_error_) return fail(*fullscreen_error_);
    auto w = find(label);
    if (!w) return std::unexpected(w.error());
    record("fullscreen " + std::string(label) + (fullscreen ? " on" : " off"));
    (*w)->fullscreen = fullscreen;
    return {};
}

Expected<void> TestShell::navigate(std::string_view label, const std::string& url) {
    {
        std::lock_guard lock(mutex_);
        auto w = find(label);
        if (!w) return std::unexpected(w.error());
        // Logged before the policy decides, so a refused address is in the log too, while the call
        // still succeeds and the window keeps its address.
        record("navigate " + std::string(label) + " " + url);
    }
    // The policy still decides, as it would in a real engine; the program's own navigation is
    // no user's gesture, so nothing refused opens outside.
    if (verdict(url) != shell::Navigation::allow) return {};
    // The lock had to be free for verdict(), so the window is looked up again: it may have been
    // closed in between.
    std::lock_guard lock(mutex_);
    if (auto w = find(label)) {
        // While loads are held the old address stays until commit_load(). A second navigation
        // replaces the waiting address, so only the last one can be committed.
        if ((*w)->loads_held) (*w)->loading = url;
        else (*w)->url = url;
    }
    ++changes_;
    changed_.notify_all();   // wait_until() callers watch the address too
    return {};
}

Expected<std::string> TestShell::current_url(std::string_view label) {
    std::lock_guard lock(mutex_);
    auto w = find(label);
    if (!w) return std::unexpected(w.error());
    // Gives the committed address; one still waiting in `loading` does not show here.
    return (*w)->url;
}

Expected<void> TestShell::evaluate_script(std::string_view label, const std::string& script) {
    std::lock_guard lock(mutex_);
    auto w = find(label);
    if (!w) return std::unexpected(w.error());
    // The script is kept, not run. The log names only the window; the text goes to its scripts
    // list.
    record("evaluate " + std::string(label));
    (*w)->scripts.push_back(script);
    return {};
}

Expected<void> TestShell::set_event_handler(std::string_view label,
                                            std::function<void(shell::WindowEvent)> handler) {
    // Replaces the earlier handler, whereas watch_events() adds observers beside it. emit() calls
    // this handler first.
    std::lock_guard lock(mutex_);
    auto w = find(label);
    if (!w) return std::unexpected(w.error());
    (*w)->on_event = std::move(handler);
    return {};
}

Expected<void> TestShell::watch_events(std::string_view label,
                                       std::function<void(shell::WindowEvent)> observer) {
    std::lock_guard lock(mutex_);
    auto w = find(label);
    if (!w) return std::unexpected(w.error());
    (*w)->observers.push_back(std::move(observer));
    return {};
}

void TestShell::set_created_hook(std::function<void(const std::string&)> hook) {
    std::lock_guard lock(mutex_);
    created_hook_ = std::move(hook);
}

void TestShell::set_exit_hook(std::function<void()> hook) {
    std::lock_guard lock(mutex_);
    exit_hook_ = std::move(hook);
}

std::vector<shell::Rect> TestShell::monitors() {
    std::lock_guard lock(mutex_);
    return monitors_;
}

Expected<shell::WindowPlacement> TestShell::placement(std::string_view label) {
    // One injected error serves the placement calls for this label: reading, moving, resizing,
    // maximizing and decorating fail until it is cleared.
    std::lock_guard lock(mutex_);
    if (auto it = failing_placement_.find(label); it != failing_placement_.end())
        return fail(it->second);
    auto w = find(label);
    if (!w) return std::unexpected(w.error());
    const TestWindow& t = **w;
    // The position is then an empty point and the last field is false; size and state are still
    // given.
    if (!positions_known_)   // as a Wayland compositor answers
        return shell::WindowPlacement{{}, t.inner, t.maximized, t.minimized, t.fullscreen,
                                      t.visible || t.released, t.decorated, false};
    // A hidden window answers where it was when hidden, or the last place asked for through move()
    // if none was remembered. Moved to (40, 60) while hidden with nothing remembered, it reports
    // (40, 60).
    const shell::Point at = t.visible ? t.position : t.hidden_at.value_or(t.requested);
    return shell::WindowPlacement{at, t.inner, t.maximized, t.minimized, t.fullscreen,
                                  t.visible || t.released, t.decorated};
}

Expected<void> TestShell::set_decorated(std::string_view label, bool decorated) {
    std::lock_guard lock(mutex_);
    if (auto it = failing_placement_.find(label); it != failing_placement_.end())
        return fail(it->second);
    auto w = find(label);
    if (!w) return std::unexpected(w.error());
    record("decorated " + std::string(label) + (decorated ? " on" : " off"));
    (*w)->decorated = decorated;
    return {};
}

Expected<void> TestShell::move(std::string_view label, shell::Point outer) {
    bool changed = false;
    {
        std::lock_guard lock(mutex_);
        if (auto it = failing_placement_.find(label); it != failing_placement_.end())
            return fail(it->second);
        auto w = find(label);
        if (!w) return std::unexpected(w.error());
        record("move " + std::string(label) + " " + std::to_string(outer.x) + " " +
               std::to_string(outer.y));
        // Compared before the assignment below. Moving a window to where it already is succeeds
        // and is logged, but sends no event.
        changed = (*w)->position != outer;
        (*w)->position = (*w)->requested = outer;
        // A remembered position must follow the move, or show() would put the window back where it
        // was before. Hidden at (10, 10) and moved to (50, 60), it appears at (50, 60).
        if ((*w)->hidden_at) (*w)->hidden_at = outer;
    }
    // Sent after the lock is released, since emit() takes it again to collect the handlers.
    if (changed) emit(label, shell::WindowEvent::moved);
    return {};
}

Expected<void> TestShell::resize(std::string_view label, shell::Size inner) {
    bool changed = false;
    {
        std::lock_guard lock(mutex_);
        if (auto it = failing_placement_.find(label); it != failing_placement_.end())
            return fail(it->second);
        auto w = find(label);
        if (!w) return std::unexpected(w.error());
        record("resize " + std::string(label) + " " + std::to_string(inner.width) + "x" +
               std::to_string(inner.height));
        // As in move(), only a real change of size sends the event: 800x600 on a window of 800x600
        // is logged and nothing more.
        changed = (*w)->inner != inner;
        (*w)->inner = inner;
    }
    if (changed) emit(label, shell::WindowEvent::resized);
    return {};
}

// Sets the flag alone: the inner size keeps its value and no event is sent.
Expected<void> TestShell::maximize(std::string_view label) {
    std::lock_guard lock(mutex_);
    if (auto it = failing_placement_.find(label); it != failing_placement_.end())
        return fail(it->second);
    auto w = find(label);
    if (!w) return std::unexpected(w.error());
    record("maximize " + std::string(label));
    (*w)->maximized = true;
    return {};
}

// Must be called without the lock. The handlers are copied first, so one that closes the window or
// adds an observer does not disturb this round; an added observer hears the next event.
void TestShell::emit(std::string_view label, shell::WindowEvent event) {
    std::vector<std::function<void(shell::WindowEvent)>> handlers;
    {
        std::lock_guard lock(mutex_);
        auto w = find(label);
        if (!w) return;
        if ((*w)->on_event) handlers.push_back((*w)->on_event);
        for (auto& o : (*w)->observers) handlers.push_back(o);
    }
    for (auto& h : handlers) h(event);
}

// Plays a move made by the user: no log entry, and neither the requested nor the remembered
// position changes, unlike move(). The event is sent even when the position is the same.
void TestShell::user_moves(std::string_view label, shell::Point outer) {
    {
        std::lock_guard lock(mutex_);
        auto w = find(label);
        if (!w) return;
        (*w)->position = outer;
    }
    emit(label, shell::WindowEvent::moved);
}

// Unlike resize(), sends the event without comparing sizes and ignores an injected placement
// failure.
void TestShell::user_resizes(std::string_view label, shell::Size inner) {
    {
        std::lock_guard lock(mutex_);
        auto w = find(label);
        if (!w) return;
        (*w)->inner = inner;
    }
    emit(label, shell::WindowEvent::resized);
}

// Puts the window into a state directly, with no event and no log entry, and without waking
// wait_until().
void TestShell::set_window_flags(std::string_view label, bool maximized, bool fullscreen) {
    std::lock_guard lock(mutex_);
    if (auto w = find(label)) {
        (*w)->maximized = maximized;
        (*w)->fullscreen = fullscreen;
    }
}

// --- Tray -----------------------------------------------------------------------------------

Expected<void> TestShell::create(shell::TrayIconOptions options) {
    std::lock_guard lock(mutex_);
    // The exchange uses the error up, so only the next creation fails and a retry can succeed.
    if (auto error = std::exchange(tray_error_, std::nullopt)) return fail(*error);
    // There is room for one icon whatever its id, until release() removes it.
    if (tray_) return fail("a tray icon with id " + options.id + " exists");
    record("tray " + options.id);
    tray_ = std::move(options);
    return {};
}

// True means that an icon exists, even if it has no handler. The handler is copied because it may
// call release(), which destroys the icon's options.
bool TestShell::tray_event(const shell::TrayEvent& event) {
    std::function<void(const shell::TrayEvent&)> handler;
    {
        std::lock_guard lock(mutex_);
        if (!tray_) return false;
        handler = tray_->on_event;
    }
    if (handler) handler(event);
    return true;
}

bool TestShell::tray_menu_item(const std::string& id) {
    std::function<void(const std::string&)> handler;
    {
        std::lock_guard lock(mutex_);
        if (!tray_) return false;
        handler = tray_->on_menu_item;
    }
    if (handler) handler(id);
    return true;
}

// --- Files ----------------------------------------------------------------------------------

Expected<std::string> TestShell::read(const std::string& path, std::size_t max_bytes) {
    std::lock_guard lock(mutex_);
    auto it = fs_.files.find(path);
    if (it == fs_.files.end()) return fail("No such file or directory");
    // The limit itself is allowed: with max_bytes 10, a file of 10 bytes is read and one of 11 is
    // refused.
    if (it->second.size() > max_bytes) return fail("larger than " + std::to_string(max_bytes) + " bytes");
    return it->second;
}

Expected<void> TestShell::make_folder(const std::string& path) {
    std::lock_guard lock(mutex_);
    if (files_error_) return fail(*files_error_);
    record("make folder " + path);
    fs_.folders.insert(path);
    return {};
}

// Creates the file or overwrites it whole, and does not ask whether its folder was made. An
// injected error leaves the old content and the log untouched.
Expected<void> TestShell::replace(const std::string& path, std::string_view bytes) {
    std::lock_guard lock(mutex_);
    if (files_error_) return fail(*files_error_);
    record("replace " + path);
    fs_.files[path] = std::string(bytes);
    return {};
}

// --- Services -------------------------------------------------------------------------------

void TestShell::show(const std::string& title, const std::string& body, shell::Notifier::Done done) {
    Expected<void> shown;
    {
        std::lock_guard lock(mutex_);
        // A failing notifier logs and keeps nothing, and its error goes straight to `done`, even
        // while notifications are held.
        if (notifier_error_) {
            shown = fail(*notifier_error_);
        } else {
            record("notify " + title);
            notifications_.emplace_back(title, body);
            // The notification already counts as shown here; only its completion waits for
            // release_notifier().
            if (notifier_held_) {
                held_notifications_.push_back(std::move(done));
                return;
            }
        }
    }
    if (done) done(std::move(shown));
}

void TestShell::open(const std::string& url, shell::Opener::Done done) {
    Expected<void> opened;
    {
        std::lock_guard lock(mutex_);
        // Logged before the error check, unlike a notification, so a failed opening is in the log
        // but not in opened().
        record("open " + url);
        if (opener_error_) {
            opened = fail(*opener_error_);
        } else {
            opened_.push_back(url);
            // A held address is already in opened(); its callback waits for release_opener().
            if (opener_held_) {
                held_openings_.push_back(std::move(done));
                return;
            }
        }
    }
    if (done) done(std::move(opened));
}

Expected<void> TestShell::show(shell::MessageDialogRequest request,
                               std::function<void(bool)> on_answer) {
    // Returns without an answer: the callback waits until a test calls answer_dialog(). The
    // request is kept apart, so dialogs_shown() still lists it after the answer.
    std::lock_guard lock(mutex_);
    record("dialog " + request.title);
    dialogs_.push_back(std::move(request));
    open_dialogs_.push_back(std::move(on_answer));
    return {};
}

// --- Driving --------------------------------------------------------------------------------

shell::Navigation TestShell::verdict(const std::string& url) const {
    // Builds the policy anew for each address, so a changed asset origin applies at once.
    // asset_origin() takes the lock, so callers must have released it.
    const shell::NavigationPolicy policy{config_.site_hosts, asset_origin()};
    return shell::fail_closed([&] { return shell::navigation_verdict(url, policy); });
}

// Nothing is opened outside without a gesture, but the decision is returned unchanged. An unknown
// window gives drop and no log entry.
shell::Navigation TestShell::page_navigates(std::string_view label, const std::string& url, bool gesture) {
    std::function<void(const std::string&)> outside;
    {
        std::lock_guard lock(mutex_);
        auto w = find(label);
        if (!w) return shell::Navigation::drop;
        outside = (*w)->options.on_open_outside;
    }
    const auto decision = verdict(url);
    // Carried out as the real shell does: outside only with the user's gesture.
    if (decision == shell::Navigation::open_outside && gesture && outside) outside(url);
    std::lock_guard lock(mutex_);
    // Written after the outside callback, so whatever that callback logs comes first. An address
    // opened outside is logged as "cancelled", because this window does not go there.
    record(std::string(decision == shell::Navigation::allow ? "allowed " : "cancelled ") + url);
    if (decision == shell::Navigation::allow)
        if (auto w = find(label)) (*w)->url = url;
    return decision;
}

// The window's own on_new_window decides here, not verdict(), and without one the request is
// dropped. The window that asked keeps its address in each case.
void TestShell::page_requests_new_window(std::string_view label, const std::string& url, bool gesture) {
    std::function<shell::Navigation(const std::string&)> handler;
    std::function<void(const std::string&)> outside;
    {
        std::lock_guard lock(mutex_);
        auto w = find(label);
        if (!w) return;
        record("new-window request " + url);
        handler = (*w)->options.on_new_window;
        outside = (*w)->options.on_open_outside;
    }
    // Carried out as the real shell does: outside only with the user's gesture.
    const auto verdict = handler ? handler(url) : shell::Navigation::drop;
    if (verdict == shell::Navigation::open_outside && gesture && outside) outside(url);
}

std::optional<BridgeAnswer> TestShell::call_bridge(std::string_view label, shell::CallingPage page,
                                                   const std::string& command, nlohmann::json args,
                                                   std::chrono::milliseconds timeout) {
    shell::BridgeHandler handler;
    {
        std::lock_guard lock(mutex_);
        handler = bridge_;
    }
    if (!handler) return std::nullopt;
    // Shared with the reply, which may still come after the timeout has ended this call; the
    // promise must then still exist.
    auto promise = std::make_shared<std::promise<BridgeAnswer>>();
    auto future = promise->get_future();
    shell::Reply reply([promise](bool ok, nlohmann::json value) {
        promise->set_value(BridgeAnswer{ok, std::move(value)});
    });
    // Runs on the calling thread, and the timeout starts only when it returns. A handler that
    // posts its answer to the loop needs run() to be going on another thread.
    handler(shell::BridgeCall{command, std::move(args), std::string(label), std::move(page),
                              std::move(reply)});
    // Too late an answer and a missing handler both give nullopt.
    if (future.wait_for(timeout) != std::future_status::ready) return std::nullopt;
    return future.get();
}

// Affects later navigate() calls only; page_navigates() still changes the address at once. Nothing
// sets it back, so each later load needs its own commit_load().
void TestShell::hold_loads(std::string_view label) {
    std::lock_guard lock(mutex_);
    if (auto w = find(label)) (*w)->loads_held = true;
}

void TestShell::commit_load(std::string_view label) {
    std::lock_guard lock(mutex_);
    auto w = find(label);
    // Does nothing when no load is waiting, so an extra commit is harmless and wakes nobody.
    if (!w || !(*w)->loading) return;
    (*w)->url = *std::exchange((*w)->loading, std::nullopt);
    ++changes_;
    changed_.notify_all();
}

void TestShell::user_closes(std::string_view label) {
    {
        std::lock_guard lock(mutex_);
        auto w = find(label);
        if (!w) return;
        record("close " + std::string(label));
    }
    // The window still exists while its handlers run, so they can read its placement. Afterwards
    // it is removed whatever they did, even if they only hid it.
    emit(label, shell::WindowEvent::close_requested);
    std::lock_guard lock(mutex_);
    // The handler may have ended the loop, which closed every window already.
    if (auto it = windows_.find(label); it != windows_.end()) windows_.erase(it);
    // Wakes run(), which ends if this was the last window and no work is queued.
    ++changes_;
    changed_.notify_all();
}

// Sets the flags directly, without remembering a position as hide() does and without clearing the
// released mark as show() does.
void TestShell::set_window_state(std::string_view label, bool visible, bool minimized,
                                 bool focused) {
    std::lock_guard lock(mutex_);
    if (auto w = find(label)) {
        (*w)->visible = visible;
        (*w)->minimized = minimized;
        (*w)->focused = focused;
    }
}

bool TestShell::answer_dialog(bool affirmative) {
    std::function<void(bool)> callback;
    {
        std::lock_guard lock(mutex_);
        if (open_dialogs_.empty()) return false;
        // Dialogs are answered oldest first. The entry is removed before the callback runs, so a
        // callback that opens another dialog adds it behind those still waiting.
        callback = std::move(open_dialogs_.front());
        open_dialogs_.pop_front();
        record(std::string("dialog answered ") + (affirmative ? "yes" : "no"));
    }
    if (callback) callback(affirmative);
    return true;
}

shell::AssetResponse TestShell::fetch_asset(const std::string& path) {
    shell::AssetHandler handler;
    {
        std::lock_guard lock(mutex_);
        handler = assets_;
    }
    // Without a handler the answer is a 404 response, so a test gets a result to check rather than
    // a call to an empty function.
    if (!handler) return {404, "text/plain", "no asset handler", ""};
    return handler(path);
}

// --- Failure injection ----------------------------------------------------------------------

void TestShell::fail_build(std::string label, std::string message) {
    std::lock_guard lock(mutex_);
    // A second failure set for the same label replaces the message; it does not make two builds
    // fail.
    failing_builds_[std::move(label)] = std::move(message);
}
void TestShell::fail_notifier(std::optional<std::string> message) {
    std::lock_guard lock(mutex_);
    // Stays in force for each notification until it is called with nullopt, unlike the tray's
    // error.
    notifier_error_ = std::move(message);
}
void TestShell::hold_notifier() {
    std::lock_guard lock(mutex_);
    notifier_held_ = true;
}
void TestShell::release_notifier() {
    std::vector<shell::Notifier::Done> held;
    {
        std::lock_guard lock(mutex_);
        notifier_held_ = false;
        // Swapped out so that the callbacks run unlocked and over a list nothing else changes. As
        // the hold is already lifted, a notification shown by a callback completes at once.
        held.swap(held_notifications_);
    }
    for (auto& done : held)
        if (done) done(Expected<void>{});
}
void TestShell::fail_opener(std::optional<std::string> message) {
    std::lock_guard lock(mutex_);
    opener_error_ = std::move(message);
}
void TestShell::hold_opener() {
    std::lock_guard lock(mutex_);
    opener_held_ = true;
}
void TestShell::release_opener() {
    std::vector<shell::Opener::Done> held;
    {
        std::lock_guard lock(mutex_);
        opener_held_ = false;
        // The held callbacks get success even if fail_opener() was called after the openings were
        // held.
        held.swap(held_openings_);
    }
    for (auto& done : held)
        if (done) done(Expected<void>{});
}
void TestShell::fail_fullscreen(std::optional<std::string> message) {
    std::lock_guard lock(mutex_);
    fullscreen_error_ = std::move(message);
}
void TestShell::set_facts(shell::PlatformFacts facts) {
    std::lock_guard lock(mutex_);
    facts_ = std::move(facts);
}
void TestShell::set_monitors(std::vector<shell::Rect> monitors) {
    std::lock_guard lock(mutex_);
    monitors_ = std::move(monitors);
}
void TestShell::set_positions_known(bool known) {
    std::lock_guard lock(mutex_);
    positions_known_ = known;
}

void TestShell::fail_placement(std::string label, std::optional<std::string> message) {
    std::lock_guard lock(mutex_);
    // A message replaces the earlier one for this label; nullopt removes it, and other labels are
    // not touched.
    if (message) failing_placement_[std::move(label)] = std::move(*message);
    else failing_placement_.erase(label);
}
void TestShell::fail_tray(std::optional<std::string> message) {
    std::lock_guard lock(mutex_);
    // Used up by the next create(), so it must be set again for each failure wanted.
    tray_error_ = std::move(message);
}
void TestShell::fail_files(std::optional<std::string> message) {
    std::lock_guard lock(mutex_);
    // Applies to make_folder() and replace(); read() goes on working.
    files_error_ = std::move(message);
}
void TestShell::set_file(const std::string& path, std::string bytes) {
    std::lock_guard lock(mutex_);
    // Prepares a file behind the program's back: no log entry, and an injected file error does not
    // stop it.
    fs_.files[path] = std::move(bytes);
}
void TestShell::set_asset_origin(shell::AssetOrigin origin) {
    std::lock_guard lock(mutex_);
    asset_origin_ = std::move(origin);
}

// --- Observation ----------------------------------------------------------------------------

std::vector<std::string> TestShell::log() const {
    // This and the getters below return copies made under the lock, so a test can inspect them
    // while the loop runs on another thread.
    std::lock_guard lock(mutex_);
    return log_;
}
std::optional<TestWindow> TestShell::window(std::string_view label) const {
    std::lock_guard lock(mutex_);
    auto it = windows_.find(label);
    if (it == windows_.end()) return std::nullopt;
    // A snapshot: later changes to the window do not show in it, so a predicate for wait_until()
    // must ask again each time.
    return it->second;
}
std::vector<std::string> TestShell::opened() const {
    std::lock_guard lock(mutex_);
    return opened_;
}
std::vector<std::pair<std::string, std::string>> TestShell::notifications() const {
    std::lock_guard lock(mutex_);
    return notifications_;
}
std::vector<shell::MessageDialogRequest> TestShell::dialogs_shown() const {
    std::lock_guard lock(mutex_);
    return dialogs_;
}
std::optional<int> TestShell::exit_code() const {
    std::lock_guard lock(mutex_);
    return exit_code_;
}
bool TestShell::restarted() const {
    std::lock_guard lock(mutex_);
    return restarted_;
}
std::optional<shell::TrayIconOptions> TestShell::tray_icon() const {
    std::lock_guard lock(mutex_);
    return tray_;
}
TestFiles TestShell::file_system() const {
    std::lock_guard lock(mutex_);
    return fs_;
}
bool TestShell::released() const {
    std::lock_guard lock(mutex_);
    return released_;
}

bool TestShell::wait_until(const std::function<bool()>& pred, std::chrono::milliseconds timeout) {
    // Fixed once, so a stream of unrelated changes cannot stretch the wait beyond the timeout.
    auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        // The predicate takes the lock itself, so it runs unlocked; a change between it and the
        // wait is not lost because the wait looks for any change since `seen`.
        std::uint64_t seen;
        {
            std::lock_guard lock(mutex_);
            seen = changes_;
        }
        if (pred()) return true;
        std::unique_lock lock(mutex_);
        // Any counted change wakes the wait, wanted or not, and the predicate is then tried again.
        // False means that the deadline passed without a change.
        if (!changed_.wait_until(lock, deadline, [&] { return changes_ != seen; })) {
            lock.unlock();
            // Asked one last time, because a condition can come true without a counted change,
            // such as a flag in the test itself.
            return pred();
        }
    }
}

}  // namespace corvane::testing
