// The Shell on GTK 3 and WebKitGTK 4.1 (see gtk_shell.h).
#include "shell/gtk/gtk_shell.h"

#include "shell/gtk/command_line.h"
#include "shell/gtk/icons.h"
#include "shell/gtk/wire.h"

#include <glib-unix.h>
#include <gtk/gtk.h>

#include <csignal>
#include <cstdio>
#include <utility>

namespace corvane::gtk {

namespace {

std::vector<std::string> copy_args(int argc, char** argv) {
    std::vector<std::string> out;
    for (int i = 0; i < argc && argv && argv[i]; ++i) out.emplace_back(argv[i]);
    return out;
}

void report_failure(const std::string& product_name, const std::string& description) {
    std::fprintf(stderr, "error while running the %s app: %s\n", product_name.c_str(),
                 description.c_str());
}

}  // namespace

GtkShell::GtkShell(shell::ShellConfig config, int argc, char** argv)
    : config_(std::move(config)),
      launch_args_(copy_args(argc, argv)),
      executable_(running_executable()),
      platform_(config_.app_id, launch_args_, config_.package_name, executable_),
      launcher_(config_.installer_launcher ? config_.installer_launcher
                                           : std::make_shared<GtkInstallerLauncher>(platform_)),
      windows_(loop_, [this] { end_loop(0); }),
      guard_(loop_, config_.app_id, config_.product_name, launch_args_,
             [this](std::string token) { windows_.set_activation_token(std::move(token)); }),
      notifier_(loop_, config_.product_name),
      opener_(loop_),
      dialogs_(loop_),
      tray_(loop_) {
    // The program name stays the executable's ("corvane", the desktop file's window class).
    g_set_application_name(config_.product_name.c_str());
}

std::optional<int> GtkShell::answer_command_line() {
    return gtk::answer_command_line(launch_args_, {config_.product_name, config_.version});
}

void GtkShell::start_display() {
    if (display_started_) return;
    display_started_ = true;
    // GTK takes its own options (--display, …) out of a copy of the command line.
    std::vector<std::string> copy = launch_args_;
    std::vector<char*> pointers;
    for (auto& a : copy) pointers.push_back(a.data());
    pointers.push_back(nullptr);
    int argc = static_cast<int>(copy.size());
    char** argv = pointers.data();
    if (!gtk_init_check(&argc, &argv)) {
        startup_error_ = "cannot open the display";
        return;
    }
    install_default_icon(config_.icon_pngs);
    auto engine = Engine::create(loop_, config_);
    if (!engine) {
        startup_error_ = engine.error().message;
        return;
    }
    engine_ = std::move(*engine);
    engine_->set_bridge_handler(std::move(bridge_handler_));
    engine_->set_asset_handler(std::move(asset_handler_));
    windows_.set_engine(engine_.get(), [this](const std::string& title, const std::string& body) {
        notifier_.show(title, body, {});
    });
}

GtkShell::~GtkShell() {
    loop_.end();
    if (engine_) windows_.destroy_all();
}

int GtkShell::run(std::function<Expected<void>()> setup) {
    start_display();
    if (startup_error_) {
        report_failure(config_.product_name, *startup_error_);
        return 1;
    }
    if (ran_) return 1;   // the loop runs once per process
    ran_ = true;

    // Setup is the first thing the loop does once it runs.
    (void)loop_.post([this, setup = std::move(setup)] {
        Expected<void> done = fail("the setup step did not run");
        try {
            done = setup ? setup() : Expected<void>{};
        } catch (...) {
            done = fail("the setup step failed");
        }
        if (done) set_up_ = true;
        if (!done) {
            report_failure(config_.product_name, done.error().message);
            end_loop(1);
        } else if (windows_.empty_on_loop()) {
            end_loop(0);   // nothing to show: the last window is already closed
        }
    });
    // A session that ends, or an interrupt, closes the program the ordinary way, so the end-of-run
    // work after the loop (saving window state) still happens. The code tells the signal.
    struct Ending {
        GtkShell* shell;
        int code;
    };
    Ending endings[] = {{this, 128 + SIGTERM}, {this, 128 + SIGINT}, {this, 128 + SIGHUP}};
    std::vector<guint> watches;
    for (Ending& e : endings)
        watches.push_back(g_unix_signal_add(e.code - 128, [](gpointer data) -> gboolean {
            auto* ending = static_cast<Ending*>(data);
            ending->shell->exit(ending->code);
            return G_SOURCE_CONTINUE;
        }, &e));
    loop_.run();
    for (guint id : watches) g_source_remove(id);
    loop_.end();
    tray_.remove_all();
    windows_.destroy_all();
    // Let the destroyed views hand their pending work back before the process ends.
    while (gtk_events_pending()) gtk_main_iteration_do(FALSE);

    std::lock_guard lock(exit_mutex_);
    if (restart_) {
        // The new process must find the name free, or it would hand over to this one.
        guard_.release();
        spawn_again();
    }
    return exit_code_.value_or(0);
}

Expected<void> GtkShell::post(std::function<void()> fn) { return loop_.post(std::move(fn)); }

void GtkShell::record_exit_code(int code) {
    std::lock_guard lock(exit_mutex_);
    if (!exit_code_) exit_code_ = code;
}

void GtkShell::end_loop(int code) {
    record_exit_code(code);
    // The end-of-run work (saving window state) while the open windows still exist; once.
    std::function<void()> hook;
    if (set_up_) hook = std::exchange(exit_hook_, nullptr);
    if (hook) {
        try {
            hook();
        } catch (...) {
        }
    }
    windows_.destroy_all();
    loop_.quit();
}

void GtkShell::exit(int code) {
    record_exit_code(code);
    // Always through the queue, also on the loop thread: the caller may be a handler of the
    // very window that is about to close.
    (void)loop_.post([this, code] { end_loop(code); });
}

void GtkShell::restart() {
    restart_ = true;
    exit(0);
}

void GtkShell::release() {
    (void)loop_.call([this]() -> Expected<void> {
        tray_.remove_all();
        windows_.hide_all();
        return {};
    });
}

void GtkShell::spawn_again() const {
    if (launch_args_.empty()) return;
    // The same program (not whatever argv[0] names now) with the same arguments: the path the
    // executable had when this process started. After a package update /proc/self/exe names
    // the replaced file ("… (deleted)"), while the path holds the installed new version.
    std::vector<std::string> args = launch_args_;
    if (!executable_.empty()) args[0] = executable_;
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    (void)g_spawn_async(nullptr, argv.data(), nullptr, G_SPAWN_DEFAULT, nullptr, nullptr,
                        nullptr, nullptr);
}

// Both handlers are installed before the loop runs and given to the engine when it is made, so
// the engine reads them unguarded.
void GtkShell::set_bridge_handler(shell::BridgeHandler handler) {
    if (engine_) engine_->set_bridge_handler(std::move(handler));
    else bridge_handler_ = std::move(handler);
}

void GtkShell::set_asset_handler(shell::AssetHandler handler) {
    if (engine_) engine_->set_asset_handler(std::move(handler));
    else asset_handler_ = std::move(handler);
}

shell::AssetOrigin GtkShell::asset_origin() const { return wire::asset_origin(); }

}  // namespace corvane::gtk

namespace corvane::shell {

std::unique_ptr<Shell> make_platform_shell(ShellConfig config, int argc, char** argv) {
    return std::make_unique<gtk::GtkShell>(std::move(config), argc, argv);
}

}  // namespace corvane::shell
