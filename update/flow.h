// The once-per-run update flow: eight seconds after the setup step starts it, ask the update
// server; when a newer version is offered, ask the user in the bilingual dialog; on Install,
// download, verify and hand the package to the installer. Every failure on the way is silent
// and leaves the program running as it was.
//
// Threads: the flow is one coroutine on the task runner. The start delay is a timer and the
// dialog's answer an asynchronous receive, so neither holds a thread; the check and the
// download, which block in libcurl, run on the runner's blocking pool. The dialog request is
// carried to the event-loop thread with the shell's post(); its answer comes back through a
// one-shot channel from whatever thread the dialog service calls back on.
#pragma once

#include "app/application.h"
#include "base/error.h"
#include "update/updater.h"

#include <chrono>
#include <functional>
#include <string>
#include <string_view>

namespace corvane::update {

inline constexpr std::chrono::seconds start_delay{8};
inline constexpr std::string_view install_label = "Install / نصب";
inline constexpr std::string_view later_label = "Later / بعدا";

// The dialog's message for an offered version (its normalised text): the English sentence, a
// blank line, the Persian sentence, the version in both.
std::string dialog_message(std::string_view version);

struct FlowOptions {
    std::chrono::steady_clock::duration delay = start_delay;
    // Builds the updater once the delay is over; failing ends the flow.
    std::function<Expected<Updater>(app::App&)> make_updater;
    // Told when the flow has ended, whichever way (and not when the process ends first).
    std::function<void()> finished;
};

// The program's updater: the manifest address, key and install mode from the settings, the
// shell's platform facts, the shell's release as the release hook and the shell's installer
// launcher.
Expected<Updater> make_program_updater(app::App& app);

// Starts the flow as a task on the application's task runner and returns at once; the setup
// step calls it once per process. The handle is dropped: nothing waits for the flow.
void start_update_flow(app::App& app);
void start_update_flow(app::App& app, FlowOptions options);

}  // namespace corvane::update
