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

#include "base/error.h"
#include "base/task_runner.h"
#include "shell/shell.h"
#include "update/updater.h"

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace corvane::update {

inline constexpr std::chrono::seconds start_delay{8};
inline constexpr std::string_view install_label = "Install / نصب";
inline constexpr std::string_view later_label = "Later / بعدا";

// The dialog's message for an offered version (its normalised text): the English sentence, a
// blank line, the Persian sentence, the version in both.
std::string dialog_message(std::string_view version);

// The ports the flow uses, all of which outlive it: the task runner it runs on, the message
// dialogs, the platform facts, the installer launcher and the proxy settings the updater
// uses, and the event loop's three operations it needs (carry the dialog request to the loop,
// release the windows before an installer, restart after one).
struct FlowPorts {
    TaskRunner& tasks;
    shell::MessageDialogs& dialogs;
    const shell::Platform& platform;
    shell::InstallerLauncher& launcher;
    std::shared_ptr<shell::ProxyResolver> proxies;
    std::function<Expected<void>(std::function<void()>)> post;
    std::function<void()> release;
    std::function<void()> restart;
};

// The shell's own ports.
[[nodiscard]] FlowPorts shell_flow_ports(shell::Shell& shell, TaskRunner& tasks);

struct FlowOptions {
    std::chrono::steady_clock::duration delay = start_delay;
    // Builds the updater once the delay is over; failing ends the flow.
    std::function<Expected<Updater>(const FlowPorts&)> make_updater;
    // Told when the flow has ended, whichever way (and not when the process ends first).
    std::function<void()> finished;
};

// The program's updater: the manifest address, key and install mode from the settings, the
// platform facts, the loop's release as the release hook and the installer launcher. It
// trusts `trusted_certificate` (a PEM file) beyond the system's store when not empty: the
// certificate the composition point gave the shell.
Expected<Updater> make_program_updater(const FlowPorts& ports, const std::string& trusted_certificate);

// Starts the flow as a task on the ports' task runner and returns at once; the setup step
// calls it once per process. The handle is dropped: nothing waits for the flow.
void start_update_flow(FlowPorts ports, std::string trusted_certificate);
void start_update_flow(FlowPorts ports, FlowOptions options);

}  // namespace corvane::update
