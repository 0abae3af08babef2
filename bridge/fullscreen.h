// The `toggle_fullscreen` command: the calling window into or out of fullscreen.
#pragma once

#include "base/task_runner.h"
#include "base/error.h"
#include "shell/bridge.h"
#include "shell/windows.h"

#include <string_view>

namespace corvane::bridge {

// Reads the window's fullscreen state, then sets the opposite: two separate requests to the
// window shell, no lock across them. The error is the window shell's text.
[[nodiscard]] Expected<void> toggle_fullscreen(shell::Windows& windows, std::string_view label);

// The bridge command on the window shell: takes no page argument and acts on the window that
// sent the call, in a task on the task runner; answers null or the window shell's error text
// when the task ends.
class FullscreenCommand {
public:
    FullscreenCommand(shell::Windows& windows, TaskRunner& tasks) : windows_(&windows), tasks_(&tasks) {}
    void operator()(shell::BridgeCall call) const;

private:
    shell::Windows* windows_;
    TaskRunner* tasks_;
};

}  // namespace corvane::bridge
