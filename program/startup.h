// Start-up: the program's entry below main(). It builds the service table (the one place the
// desktop services are wired, in their registration order), creates the application object,
// registers the bridge's dispatcher and the asset origin's content, and runs the shell's event
// loop, whose first act is the setup step: the main window, its close handler, the slots for the
// deep-link listener, the launch URLs and the tray, the reachability probe and the update flow.
//
// Threads: run() is called on the process's main thread, which becomes the event loop's; the
// setup step and the close handler run there.
#pragma once

#include "app/application.h"
#include "app/probe.h"
#include "base/error.h"
#include "shell/shell.h"

#include <functional>
#include <string_view>

namespace corvane::app {

// The fatal message when the application cannot be created; ": " and the error follow it.
inline constexpr std::string_view startup_fatal = "error while running the Corvane app";

// The setup steps that later work fills, in the order the setup step runs them. An empty slot is
// skipped; what fills each one is named in default_slots().
struct SetupSlots {
    std::function<void(App&)> subscribe_deep_links;          // after the close handler
    std::function<void(App&)> handle_launch_urls;            // before the tray exists
    std::function<Expected<void>(App&)> build_tray;          // an error fails the setup step
    std::function<void(App&)> start_update_flow;             // after the probe started
};

struct StartupOptions {
    // What a later launch of the program does in this instance (on the event-loop thread, only
    // once the setup step ran): by default the deep-link service reads its arguments, then the
    // main window is revealed.
    std::function<void(App&, const shell::Launch&)> on_later_launch;
    // Builds the service table in registration order; an error ends start-up with startup_fatal.
    std::function<Expected<Services>(shell::Shell&)> make_services;
    SetupSlots slots;
    ProbeNet probe_net;
};

// The program's own wiring: the services the shell provides and the slots that exist today.
[[nodiscard]] Expected<Services> default_services(shell::Shell& shell);
[[nodiscard]] SetupSlots default_slots();
[[nodiscard]] StartupOptions default_startup();

// The setup step, on the event-loop thread, once.
[[nodiscard]] Expected<void> setup(App& app, const SetupSlots& slots, const ProbeNet& probe_net);

// Start-up in order; returns the process's exit code: the receiving instance's answer when this
// launch was handed over to it (0), 1 with the guard's text on stderr when the running instance
// does not answer or the guard fails, the event loop's (0 after the main window closed),
// non-zero when the setup step failed (the shell reports it), and 1 with startup_fatal on stderr
// when the application could not be created.
[[nodiscard]] int run(shell::Shell& shell, StartupOptions options = default_startup());

}  // namespace corvane::app
