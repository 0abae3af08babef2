// The tray: the icon in the notification area that brings a hidden main window back, and its
// menu ("Show Corvane", "Hide", a separator, "Quit"). Built once by the setup step, after the
// main window exists; the program keeps no reference to it afterwards (the shell keeps the icon
// until the process ends, or until an installer takes over).
//
// Threads: build_tray runs on the event-loop thread (the setup step); both handlers run there,
// one event at a time, take no lock and keep no state.
#pragma once

#include "base/error.h"
#include "shell/tray.h"

#include <string>
#include <vector>

namespace corvane::app {
class App;
}

namespace corvane::desktop {

inline constexpr std::string_view tray_icon_id = "main";

// The menu's items in display order.
[[nodiscard]] std::vector<shell::TrayMenuItem> tray_menu_items();

// The menu handler: "show" reveals the main window, "hide" hides it (chart windows stay as
// they are), "quit" ends the application with exit code 0; any other id does nothing.
void tray_menu_handler(app::App& app, const std::string& item_id);

// The click handler: the left button's release reveals the main window; nothing else does
// anything (the shell opens the menu on the right button itself).
void tray_click_handler(app::App& app, const shell::TrayEvent& event);

// Creates the icon with its menu and handlers; a failure fails the setup step.
[[nodiscard]] Expected<void> build_tray(app::App& app);

}  // namespace corvane::desktop
