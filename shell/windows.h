// Port: the program's web windows. The core builds every window from one set of options (the
// window builder in app/) and afterwards addresses windows only by label, looking them up each time,
// so a window that has gone away is simply not found.
//
// Threads: every method may be called from any thread; the shell carries the operation out on
// the event-loop thread and, where a result is returned, the caller waits for it. Handlers in
// a WindowOptions run on the event-loop thread.
#pragma once

#include "base/error.h"

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace corvane::shell {

struct Size {
    int width = 0;
    int height = 0;
    friend bool operator==(const Size&, const Size&) = default;
};

enum class Navigation { allow, cancel };

enum class WindowEvent { close_requested, destroyed, focused, moved, resized };

struct WindowOptions {
    std::string label;
    std::string start_url;       // the href of a parsed URL
    std::string title;
    Size inner_size;             // logical pixels
    Size min_inner_size;
    // Run at the start of every top-level document the window loads, before the page's own
    // scripts; never in frames.
    std::string startup_script;
    // Asked for every navigation of the top-level document, never for a frame's. The URL is
    // the engine's text of the address about to load; on cancel the window keeps its page.
    std::function<Navigation(const std::string& url)> on_navigation;
    // Told of every request of a page for a new window (script, link or form targeting a new
    // browsing context). The shell always refuses the engine's own pop-up window.
    std::function<void(const std::string& url)> on_new_window;
};

class Windows {
public:
    virtual ~Windows() = default;

    // Creates the window, shown and focused. Returns once the window exists or has failed.
    virtual Expected<void> build(WindowOptions options) = 0;

    virtual bool exists(std::string_view label) = 0;
    virtual std::vector<std::string> labels() = 0;

    virtual Expected<void> show(std::string_view label) = 0;
    virtual Expected<void> hide(std::string_view label) = 0;
    virtual Expected<void> unminimize(std::string_view label) = 0;
    // Gives the window the keyboard focus and brings it to the front.
    virtual Expected<void> focus(std::string_view label) = 0;

    virtual Expected<bool> is_fullscreen(std::string_view label) = 0;
    virtual Expected<void> set_fullscreen(std::string_view label, bool fullscreen) = 0;

    // Navigates the window's web view; the navigation handler still decides.
    virtual Expected<void> navigate(std::string_view label, const std::string& url) = 0;
    // The address the window's top-level document shows now.
    virtual Expected<std::string> current_url(std::string_view label) = 0;
    // Runs a script in the window's top-level document; the result is not returned.
    virtual Expected<void> evaluate_script(std::string_view label, const std::string& script) = 0;

    // Replaces the window's event handler (one per window; none by default).
    virtual Expected<void> set_event_handler(std::string_view label,
                                             std::function<void(WindowEvent)> handler) = 0;
};

}  // namespace corvane::shell
