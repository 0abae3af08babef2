// The application object: one per process. It holds the shell and the task runner for what
// makes and handles windows (the window builder, the chart windows, the probe, the tray), and
// the chart-window counter. The features above it (the bridge's commands, the sign-in, the
// deep links, the update flow) are objects of their own that hold only the ports they use;
// start-up (program/) makes and wires them. Window handlers and background tasks hold only a
// reference to it and look windows up by label each time, so a window that has gone away is
// simply not found.
#pragma once

#include "base/task_runner.h"
#include "shell/shell.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

namespace corvane::app {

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
    App(shell::Shell& shell, TaskRunner& tasks) : shell_(shell), tasks_(tasks) {}
    App(const App&) = delete;
    App& operator=(const App&) = delete;
    ~App() { gate_->close(); }

    shell::Shell& shell() { return shell_; }
    TaskRunner& tasks() { return tasks_; }

    // The chart-window counter: changed only by an atomic increment, never reset.
    std::atomic<std::uint32_t>& chart_counter() { return chart_counter_; }

    // Shared with threads of their own that may still run when the application ends.
    std::shared_ptr<LifeGate> life_gate() { return gate_; }

private:
    shell::Shell& shell_;
    TaskRunner& tasks_;
    std::atomic<std::uint32_t> chart_counter_{0};
    std::shared_ptr<LifeGate> gate_ = std::make_shared<LifeGate>();
};

}  // namespace corvane::app
