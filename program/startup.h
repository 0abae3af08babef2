// Start-up: the program's entry below main() and the composition of its features. It makes
// the services in their registration order, then the features, each an object holding only the
// ports it uses: the window builder (on the window shell, the opener, the task runner and the
// chart-window counter), the chart windows (on the builder and the counter), the reachability
// probe (on the proxy settings, the window shell and the offline page's address), the bridge's
// commands, the pending sign-in and its completion, the deep-link service and the update flow's
// ports. It registers the bridge's dispatcher with its route table and the asset origin's
// content, and runs the shell's event loop, whose first act is the setup step: the main window,
// its close handler, the slots for the deep-link listener, the launch URLs and the tray (on the
// tray, the window shell and the loop's exit), the probe and the update flow.
//
// Threads: run() is called on the process's main thread, which becomes the event loop's; the
// setup step and the close handler run there.
#pragma once

#include "app/chart_windows.h"
#include "app/probe.h"
#include "app/window_builder.h"
#include "base/error.h"
#include "base/task_runner.h"
#include "bridge/dispatch.h"
#include "desktop/deep_links.h"
#include "desktop/window_state.h"
#include "shell/shell.h"
#include "signin/completion.h"
#include "signin/sign_in.h"
#include "update/flow.h"

#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace corvane::app {

// The fatal message when start-up cannot have the platform's facts or a service; ": " and the
// error follow it.
inline constexpr std::string_view startup_fatal = "error while running the Corvane app";

// The services start-up makes before the features, in registration order (after the
// single-instance guard and the deep-link service, which come first). The notifier, opener and
// dialogs are the shell's, handed to the features that use them; the updater is built by the
// update flow once its start delay is over (update/flow.h).
struct Services {
    // The window-state store: its hooks are on the shell; this keeps it alive.
    std::shared_ptr<desktop::WindowStateStore> window_state;
};

// What start-up made, as the setup step and a later launch see it: the shell the setup step
// takes the ports from, and the features, each holding the ports it uses.
struct Program {
    shell::Shell& shell;
    const WindowBuilder& window_builder;
    Probe& probe;
    desktop::DeepLinks& deep_links;
    signin::Completion& completion;
    update::FlowPorts update_ports;
    // The certificate the composition point gave the shell, which the updater trusts too.
    std::string trusted_certificate;
};

// The setup steps that later work fills, in the order the setup step runs them. An empty slot is
// skipped; what fills each one is named in default_slots().
struct SetupSlots {
    std::function<void(Program&)> subscribe_deep_links;          // after the close handler
    std::function<void(Program&)> handle_launch_urls;            // before the tray exists
    std::function<Expected<void>(Program&)> build_tray;          // an error fails the setup step
    std::function<void(Program&)> start_update_flow;             // after the probe started
};

struct StartupOptions {
    // What a later launch of the program does in this instance (on the event-loop thread, only
    // once the setup step ran): by default the deep-link service reads its arguments, then the
    // main window is revealed.
    std::function<void(Program&, const shell::Launch&)> on_later_launch;
    // Makes the services in registration order; an error ends start-up with startup_fatal.
    std::function<Expected<Services>(shell::Shell&)> make_services;
    SetupSlots slots;
    ProbeNet probe_net;
    // The PEM file the shell was told to trust for the exchange's hosts (ShellConfig), empty in
    // the product; the composition point's choice, which the updater follows.
    std::string trusted_certificate;
};

// The bridge's commands, each on the ports it uses: the route table's objects.
[[nodiscard]] bridge::Commands bridge_commands(shell::Shell& shell, TaskRunner& tasks,
                                              const ChartWindows& charts, signin::SignIn& sign_in);

// The program's own wiring: the services the shell provides and the slots that exist today.
[[nodiscard]] Expected<Services> default_services(shell::Shell& shell);
[[nodiscard]] SetupSlots default_slots();
[[nodiscard]] StartupOptions default_startup();

// The setup step, on the event-loop thread, once.
[[nodiscard]] Expected<void> setup(Program& program, const SetupSlots& slots, const ProbeNet& probe_net);

// Start-up in order; returns the process's exit code: the receiving instance's answer when this
// launch was handed over to it (0), 1 with the guard's text on stderr when the running instance
// does not answer or the guard fails, the event loop's (0 after the main window closed),
// non-zero when the setup step failed (the shell reports it), and 1 with startup_fatal on stderr
// when the platform's facts or a service could not be had.
[[nodiscard]] int run(shell::Shell& shell, StartupOptions options = default_startup());

}  // namespace corvane::app
