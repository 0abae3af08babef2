// The shared window builder: every web window of the program (the main window and each chart
// window) comes from here, so all of them carry the same title, sizes, page script, navigation
// guard and new-window rule, and differ only in label and start address.
//
// It holds what it builds and configures windows with: the window shell, and what the handlers
// it gives every window use (the opener an outside opening goes to; the task runner and the
// chart-window counter with which the new-window rule opens a chart window, itself built here).
// All of them outlive the builder, and the builder outlives the task runner's running tasks.
#pragma once

#include "base/error.h"
#include "base/task_runner.h"
#include "base/url.h"
#include "shell/services.h"
#include "shell/windows.h"

#include <string>

namespace corvane::app {

class ChartCounter;

class WindowBuilder {
public:
    WindowBuilder(shell::Windows& windows, shell::Opener& opener, TaskRunner& tasks, ChartCounter& charts)
        : windows_(&windows), opener_(&opener), tasks_(&tasks), charts_(&charts) {}
    // The handlers of every window built hold this builder: it stays where it was made.
    WindowBuilder(const WindowBuilder&) = delete;
    WindowBuilder& operator=(const WindowBuilder&) = delete;

    // The window's options: title "Corvane", 1280x800 inner size, 900x600 minimum, the page
    // script filled with APP_HOST, and the handlers of guard.h holding this builder's ports.
    [[nodiscard]] shell::WindowOptions options(std::string label, const url::Url& start) const;

    // Builds the window through the shell and waits until it exists or has failed; the shell's
    // error goes to the caller. Callable from the event-loop thread or from a task.
    [[nodiscard]] Expected<void> build(std::string label, const url::Url& start) const;

private:
    shell::Windows* windows_;
    shell::Opener* opener_;
    TaskRunner* tasks_;
    ChartCounter* charts_;
};

}  // namespace corvane::app
