// Port: the icon in the desktop's notification area and its menu. The core describes the icon
// once (id, tooltip, image, menu items in order, two handlers) and keeps nothing; the shell keeps
// the icon under its id until the process ends or release() removes it.
//
// Threads: create() may be called from any thread and returns once the icon exists or has
// failed. Both handlers run on the event-loop thread, one event at a time, and must not block it
// (see shell.h); what they throw is dropped by the shell.
#pragma once

#include "base/error.h"

#include <functional>
#include <string>
#include <vector>

namespace corvane::shell {

struct TrayMenuItem {
    std::string id;          // empty for a separator
    std::string text;
    bool enabled = true;
    bool separator = false;  // a line between items; id and text unused
    friend bool operator==(const TrayMenuItem&, const TrayMenuItem&) = default;
};

enum class MouseButton { left, right, middle };
enum class ButtonState { pressed, released };

struct TrayEvent {
    enum class Kind { click, double_click, enter, move, leave };
    Kind kind = Kind::click;
    MouseButton button = MouseButton::left;    // click and double_click only
    ButtonState state = ButtonState::released;  // click only
    friend bool operator==(const TrayEvent&, const TrayEvent&) = default;
};

enum class TrayImage {
    none,
    default_window_icon,   // the program's default window icon; none when the shell has none
};

struct TrayIconOptions {
    std::string id;
    std::string tooltip;
    TrayImage image = TrayImage::none;
    std::vector<TrayMenuItem> menu;   // in display order
    // The menu opens on the release of the right button, at the pointer, always; with this on,
    // the left button would open it too.
    bool menu_on_left_click = false;
    std::function<void(const std::string& item_id)> on_menu_item;
    std::function<void(const TrayEvent& event)> on_event;
};

class Tray {
public:
    virtual ~Tray() = default;
    // Shows the icon with its menu. Fails when the options cannot make an icon (an item without
    // id or text, an id used twice, an icon id already shown) or the desktop refuses it.
    virtual Expected<void> create(TrayIconOptions options) = 0;
};

}  // namespace corvane::shell
