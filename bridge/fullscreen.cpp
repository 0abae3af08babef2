// The `toggle_fullscreen` command (see fullscreen.h).
#include "bridge/fullscreen.h"

#include <utility>

namespace corvane::bridge {

Expected<void> toggle_fullscreen(shell::Windows& windows, std::string_view label) {
    auto fullscreen = windows.is_fullscreen(label);
    if (!fullscreen) return std::unexpected(fullscreen.error());
    return windows.set_fullscreen(label, !*fullscreen);
}

void FullscreenCommand::operator()(shell::BridgeCall call) const {
    // The label is the one the shell delivered with the call (the view that sent it); the
    // window is looked up by it when the task runs, so one that has closed is not found.
    tasks_->spawn([&windows = *windows_, call = std::move(call)] {
        if (auto toggled = toggle_fullscreen(windows, call.window_label); !toggled) {
            return call.reply.reject(toggled.error().message);
        }
        call.reply.resolve(nullptr);
    });
}

}  // namespace corvane::bridge
