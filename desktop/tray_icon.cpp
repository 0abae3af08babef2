// The tray icon (see tray_icon.h).
#include "desktop/tray_icon.h"

#include "app/guard.h"
#include "app/settings.h"

namespace corvane::desktop {

// The ids are the strings `tray_menu_handler` compares with, so the two change together; the
// separator's id is empty and matches none of them.
std::vector<shell::TrayMenuItem> tray_menu_items() {
    return {
        {"show", "Show " + std::string(settings::product_name), true, false},
        {"hide", "Hide", true, false},
        {"", "", true, true},
        {"quit", "Quit", true, false},
    };
}

void tray_menu_handler(shell::Windows& windows, const ExitLoop& exit, const std::string& item_id) {
    if (item_id == "show") {
        app::reveal_main_window(windows);
    } else if (item_id == "hide") {
        (void)windows.hide(settings::main_label);
    } else if (item_id == "quit") {
        exit(0);
    }
}

void tray_click_handler(shell::Windows& windows, const shell::TrayEvent& event) {
    // Without the state test a press would reveal the window as well as the release that follows
    // it.
    if (event.kind == shell::TrayEvent::Kind::click && event.button == shell::MouseButton::left &&
        event.state == shell::ButtonState::released)
        app::reveal_main_window(windows);
}

Expected<void> build_tray(shell::Tray& tray, shell::Windows& windows, ExitLoop exit) {
    shell::TrayIconOptions options;
    options.id = std::string(tray_icon_id);
    options.tooltip = std::string(settings::product_name);
    // The shell uses the default window icon when it has one, and no image otherwise.
    options.image = shell::TrayImage::default_window_icon;
    options.menu = tray_menu_items();
    // Keeps the left button for `tray_click_handler`, whose reveal would otherwise come with an
    // open menu.
    options.menu_on_left_click = false;
    // The parameter `exit` ends with this function, long before Quit can be chosen, so the closure
    // owns it; `windows` is only referred to.
    options.on_menu_item = [&windows, exit = std::move(exit)](const std::string& id) {
        tray_menu_handler(windows, exit, id);
    };
    options.on_event = [&windows](const shell::TrayEvent& event) { tray_click_handler(windows, event); };
    return tray.create(std::move(options));
}

}  // namespace corvane::desktop
