// The Shell on GTK 3 and WebKitGTK 4.1: the event loop, the program's web windows, the
// desktop and platform services and the shared web engine, created by make_platform_shell()
// with the program's ShellConfig.
//
// Threads: the thread that creates the shell is the event-loop thread (the process's main
// thread). Every operation may be called from any thread and is carried out there.
#pragma once

#include "shell/gtk/engine.h"
#include "shell/gtk/event_loop.h"
#include "shell/gtk/gtk_files.h"
#include "shell/gtk/gtk_notifier.h"
#include "shell/gtk/gtk_opener.h"
#include "shell/gtk/gtk_platform.h"
#include "shell/gtk/gtk_proxy.h"
#include "shell/gtk/gtk_services.h"
#include "shell/gtk/gtk_tray.h"
#include "shell/gtk/gtk_windows.h"
#include "shell/gtk/single_instance.h"
#include "shell/shell.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace corvane::gtk {

class GtkShell final : public shell::Shell {
public:
    GtkShell(shell::ShellConfig config, int argc, char** argv);
    ~GtkShell() override;

    std::optional<int> answer_command_line() override;
    int run(std::function<Expected<void>()> setup) override;
    Expected<void> post(std::function<void()> fn) override;
    void exit(int code) override;
    shell::Windows& windows() override { return windows_; }
    shell::InstanceGuard& instance_guard() override { return guard_; }
    shell::Notifier& notifier() override { return notifier_; }
    shell::Opener& opener() override { return opener_; }
    shell::MessageDialogs& dialogs() override { return dialogs_; }
    shell::Tray& tray() override { return tray_; }
    shell::Files& files() override { return files_; }
    std::shared_ptr<shell::ProxyResolver> proxy_resolver() override { return proxies_; }
    void set_exit_hook(std::function<void()> hook) override { exit_hook_ = std::move(hook); }
    void set_bridge_handler(shell::BridgeHandler handler) override;
    shell::AssetOrigin asset_origin() const override;
    void set_asset_handler(shell::AssetHandler handler) override;
    void restart() override;
    void release() override;
    const shell::Platform& platform() const override { return platform_; }
    shell::InstallerLauncher& installer_launcher() override { return *launcher_; }

private:
    // The display, the default icon and the web engine: made when the loop is about to run, so
    // a launch that only hands over needs none of them.
    void start_display();
    void end_loop(int code);   // loop thread: closes every window and quits
    void record_exit_code(int code);
    void spawn_again() const;

    const shell::ShellConfig config_;
    std::vector<std::string> launch_args_;   // before GTK took its own options out
    std::string executable_;                  // the running executable's real path at start
    GtkPlatform platform_;
    std::shared_ptr<shell::InstallerLauncher> launcher_;   // the configured one, or the platform's
    std::optional<std::string> startup_error_;
    EventLoop loop_;
    GtkWindows windows_;
    SingleInstance guard_;
    shell::BridgeHandler bridge_handler_;   // kept until the engine exists
    shell::AssetHandler asset_handler_;
    bool display_started_ = false;
    GtkNotifier notifier_;
    GtkOpener opener_;
    GtkDialogs dialogs_;
    GtkTray tray_;
    GtkFiles files_;
    std::shared_ptr<GtkProxyResolver> proxies_ = std::make_shared<GtkProxyResolver>();
    std::function<void()> exit_hook_;   // set before run(); run once, on the loop thread
    bool set_up_ = false;               // loop thread: the setup step succeeded
    std::unique_ptr<Engine> engine_;

    std::mutex exit_mutex_;
    std::optional<int> exit_code_;   // the first exit asked for wins
    std::atomic<bool> restart_{false};
    bool ran_ = false;               // loop thread
};

}  // namespace corvane::gtk
