// The tray: the icon in the notification area that brings a hidden main window back, and its
// menu ("Show Corvane", "Hide", a separator, "Quit"). Built once by the setup step, after the
// main window exists, on the ports it uses: the tray it puts the icon in, the window shell
// whose main window it shows and hides, and the end of the event loop Quit asks for. The
// program keeps no reference to it afterwards (the shell keeps the icon until the process
// ends, or until an installer takes over).
//
// Threads: build_tray runs on the event-loop thread (the setup step); both handlers run there,
// one event at a time, take no lock and keep no state.
#pragma once

#include "base/error.h"
#include "shell/tray.h"
#include "shell/windows.h"

#include <functional>
#include <string>
#include <vector>

namespace corvane::desktop {

inline constexpr std::string_view tray_icon_id = "main";

// Ends the event loop with the exit code given (the shell's exit); callable from the
// event-loop thread.
using ExitLoop = std::function<void(int code)>;

// The menu's items in display order.
[[nodiscard]] std::vector<shell::TrayMenuItem> tray_menu_items();

// The menu handler: "show" reveals the main window, "hide" hides it (chart windows stay as
// they are), "quit" ends the event loop with exit code 0; any other id does nothing.
void tray_menu_handler(shell::Windows& windows, const ExitLoop& exit, const std::string& item_id);

// The click handler: the left button's release reveals the main window; nothing else does
// anything (the shell opens the menu on the right button itself).
void tray_click_handler(shell::Windows& windows, const shell::TrayEvent& event);

// Creates the icon with its menu and handlers; a failure fails the setup step. The windows
// outlive the icon.
[[nodiscard]] Expected<void> build_tray(shell::Tray& tray, shell::Windows& windows, ExitLoop exit);

}  // namespace corvane::desktop
