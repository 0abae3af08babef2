// The shared window builder: every web window of the program (the main window and each chart
// window) comes from here, so all of them carry the same title, sizes, page script, navigation
// guard and new-window rule, and differ only in label and start address.
#pragma once

#include "base/error.h"
#include "base/url.h"
#include "shell/windows.h"

#include <string>

namespace corvane::app {

class App;

// The window's options: title "Corvane", 1280x800 inner size, 900x600 minimum, the page script
// filled with APP_HOST, and handlers holding only the application handle.
[[nodiscard]] shell::WindowOptions window_spec(App& app, std::string label, const url::Url& start);

// Builds the window through the shell and waits until it exists or has failed; the shell's
// error goes to the caller. Callable from the event-loop thread or from a task.
[[nodiscard]] Expected<void> build_window(App& app, std::string label, const url::Url& start);

}  // namespace corvane::app
