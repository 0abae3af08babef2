// The application object: one per process. It owns the task runner, the managed state and the
// services the core wires at start-up, and hands the shell to everything that needs windows.
// Window handlers and background tasks hold only a reference to it and look windows up by
// label each time, so a window that has gone away is simply not found.
#pragma once

#include "base/task_runner.h"
#include "shell/shell.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

namespace corvane::signin {
class SignIn;
}
namespace corvane::desktop {
class DeepLinks;
class WindowStateStore;
}

namespace corvane::app {

// The desktop services the core uses, in the order start-up registers them (program/startup.cpp
// fills this table and is the one place that does). A null field is a service this build does
// not have; every user of a field treats null as "not available" and goes on.
//
// Registered before these: the single-instance guard, which is the shell's and which start-up
// claims before this table is built. Not in the table at all: the updater, which the update flow
// builds itself once its start delay is over (update/flow.h).
struct Services {
    shell::Notifier* notifier = nullptr;       // system notifications
    shell::Opener* opener = nullptr;           // the default browser or mail program
    shell::MessageDialogs* dialogs = nullptr;  // message dialogs
    // The window-state store (desktop/window_state.h), registered before the three above and
    // listed last so that their places stay: its hooks are on the shell; the table keeps it
    // alive.
    std::shared_ptr<desktop::WindowStateStore> window_state;
    // The deep-link service (desktop/deep_links.h), set up right after the guard; start-up owns it.
    desktop::DeepLinks* deep_links = nullptr;
    // The managed state: the one pending browser sign-in (signin/sign_in.h), owned by start-up.
    signin::SignIn* sign_in = nullptr;

    // The services the shell itself provides.
    static Services from_shell(shell::Shell& shell) {
        Services services;
        services.notifier = &shell.notifier();
        services.opener = &shell.opener();
        services.dialogs = &shell.dialogs();
        return services;
    }
};

// Lets a thread that outlives nothing (the reachability probe is never joined) use the
// application only while it still exists: the thread holds the gate, the application closes it
// on its way out, and a use is made under the gate's lock.
class LifeGate {
public:
    // Runs `fn` and returns true while the gate is open; returns false without running it after.
    template <class F>
    bool run_if_open(F&& fn) {
        std::lock_guard lock(mutex_);
        if (closed_) return false;
        fn();
        return true;
    }
    // Waits for a use in progress, then refuses every later one.
    void close() {
        std::lock_guard lock(mutex_);
        closed_ = true;
    }

private:
    std::mutex mutex_;
    bool closed_ = false;
};

class App {
public:
    App(shell::Shell& shell, TaskRunner& tasks) : App(shell, tasks, Services::from_shell(shell)) {}
    App(shell::Shell& shell, TaskRunner& tasks, Services services)
        : shell_(shell), tasks_(tasks), services_(services) {}
    App(const App&) = delete;
    App& operator=(const App&) = delete;
    ~App() { gate_->close(); }

    shell::Shell& shell() { return shell_; }
    TaskRunner& tasks() { return tasks_; }
    const Services& services() const { return services_; }

    // The chart-window counter: changed only by an atomic increment, never reset.
    std::atomic<std::uint32_t>& chart_counter() { return chart_counter_; }

    // Shared with threads of their own that may still run when the application ends.
    std::shared_ptr<LifeGate> life_gate() { return gate_; }

private:
    shell::Shell& shell_;
    TaskRunner& tasks_;
    Services services_;
    std::atomic<std::uint32_t> chart_counter_{0};
    std::shared_ptr<LifeGate> gate_ = std::make_shared<LifeGate>();
};

}  // namespace corvane::app
