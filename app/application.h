// The application object: one per process. It owns the task runner, the managed state and the
// services the core wires at start-up, and hands the shell to everything that needs windows.
// Window handlers and background tasks hold only a reference to it and look windows up by
// label each time, so a window that has gone away is simply not found.
#pragma once

#include "base/task_runner.h"
#include "shell/shell.h"

#include <atomic>
#include <cstdint>

namespace corvane::app {

class App {
public:
    App(shell::Shell& shell, TaskRunner& tasks) : shell_(shell), tasks_(tasks) {}
    App(const App&) = delete;
    App& operator=(const App&) = delete;

    shell::Shell& shell() { return shell_; }
    TaskRunner& tasks() { return tasks_; }

    // The chart-window counter: changed only by an atomic increment, never reset.
    std::atomic<std::uint32_t>& chart_counter() { return chart_counter_; }

private:
    shell::Shell& shell_;
    TaskRunner& tasks_;
    std::atomic<std::uint32_t> chart_counter_{0};
};

}  // namespace corvane::app
