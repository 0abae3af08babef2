// Port: the program's web windows. The core builds every window from one set of options (the
// window builder in app/) and afterwards addresses windows only by label, looking them up each time,
// so a window that has gone away is simply not found.
//
// Threads: every method may be called from any thread; the shell carries the operation out on
// the event-loop thread and, where a result is returned, the caller waits for it. Handlers in
// a WindowOptions run on the event-loop thread, which never blocks (see shell.h): a handler
// returns at once and leaves waits to a task.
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

// Screen geometry in physical pixels (device pixels, after the desktop's scale factor).
struct Point {
    int x = 0;
    int y = 0;
    friend bool operator==(const Point&, const Point&) = default;
};

struct Rect {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
    friend bool operator==(const Rect&, const Rect&) = default;
};

// A window as the system shows it now, in physical pixels.
struct WindowPlacement {
    Point outer_position;   // top-left of the window's frame (the value to move it back to)
    Size inner_size;        // the client area; while maximised or fullscreen, the maximised size
    bool maximized = false;
    bool minimized = false;
    bool fullscreen = false;
    bool visible = false;
    bool decorated = true;  // the system's frame and title bar
    // Whether outer_position is the window's real place. A Wayland compositor tells a client
    // nothing about where its windows are and ignores its moves (the position reads 0,0 there).
    bool position_known = true;
};

// The verdict on a navigation of a window's top-level document (shell/navigation_rule.h), decided
// once where the navigation is refused; the shell carries it out without deciding again.
enum class Navigation {
    allow,          // load it in the window
    open_outside,   // refuse it, and hand the address to on_open_outside when the user caused
                    // it: a click or key in the window, one outside opening per gesture
    drop,           // refuse it; nothing is opened
};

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
    // Navigations: the shell decides every navigation of the top-level document itself, with
    // shell::navigation_verdict on its navigation policy (the site hosts of its ShellConfig and
    // its own asset origin), wherever its engine decides one: the GTK shell in its web-process
    // extension (http, https, data: and blob: documents, their redirects) and in its view's
    // policy decisions (every other scheme, the link guard's clicks), the test shell on every
    // navigation. The address is the engine's text of the address about to load; a verdict
    // that cannot be reached refuses (shell::fail_closed); a refused navigation leaves the
    // window on its page. A frame's navigations are not guarded.
    //
    // Carries out an open_outside verdict. The shell calls it only when the user caused the
    // navigation (the engine's gesture state and an input event in the window that no earlier
    // outside opening used up), so a page or frame looping on it starts no stream of launches;
    // otherwise the navigation is dropped.
    std::function<void(const std::string& url)> on_open_outside;
    // Told of every request of a page for a new window (script, link or form targeting a new
    // browsing context). The shell always refuses the engine's own pop-up window. The verdict
    // is what the shell does besides: open_outside is carried out as for a refused navigation
    // (through on_open_outside, only when the user caused the request, and using up the
    // gesture as any outside opening or download does); drop (or allow) does nothing more,
    // e.g. when the handler opened a window of the program itself.
    std::function<Navigation(const std::string& url)> on_new_window;
};

class Windows {
public:
    virtual ~Windows() = default;

    // Creates the window, shown and focused. Returns once the window exists or has failed.
    virtual Expected<void> build(WindowOptions options) = 0;

    virtual bool exists(std::string_view label) = 0;
    virtual std::vector<std::string> labels() = 0;

    // A window hidden by hide() keeps its place: show() puts it back where it was.
    virtual Expected<void> show(std::string_view label) = 0;
    virtual Expected<void> hide(std::string_view label) = 0;
    virtual Expected<void> unminimize(std::string_view label) = 0;
    // Gives the window the keyboard focus and brings it to the front.
    virtual Expected<void> focus(std::string_view label) = 0;

    virtual Expected<bool> is_fullscreen(std::string_view label) = 0;
    virtual Expected<void> set_fullscreen(std::string_view label, bool fullscreen) = 0;

    // Navigates the window's web view; the navigation handler still decides.
    virtual Expected<void> navigate(std::string_view label, const std::string& url) = 0;
    // The address of the top-level document the window shows now: while a load is in flight,
    // still the page on screen (where evaluate_script runs), not the address being loaded; ""
    // before the first document has committed.
    virtual Expected<std::string> current_url(std::string_view label) = 0;
    // Runs a script in the window's top-level document; the result is not returned.
    virtual Expected<void> evaluate_script(std::string_view label, const std::string& script) = 0;

    // Replaces the window's event handler (one per window; none by default).
    virtual Expected<void> set_event_handler(std::string_view label,
                                             std::function<void(WindowEvent)> handler) = 0;
    // Adds an observer of the window's events, called after its event handler, for as long as
    // the window lives. moved and resized tell that the outer position or the inner size
    // changed; placement() tells the new values.
    virtual Expected<void> watch_events(std::string_view label,
                                        std::function<void(WindowEvent)> observer) = 0;

    // Told of every window the moment it exists, on the event-loop thread, before it is first
    // shown and before build() returns; placement set from here is the one the window first
    // appears with. Installed once before the event loop runs.
    virtual void set_created_hook(std::function<void(const std::string& label)> hook) = 0;

    // The monitors in the order the system gives them, in physical pixels.
    virtual std::vector<Rect> monitors() = 0;
    // The window's placement now; for a window hidden by hide(), where it was when it was
    // hidden (or was moved to since), which is where show() brings it back.
    virtual Expected<WindowPlacement> placement(std::string_view label) = 0;
    virtual Expected<void> set_decorated(std::string_view label, bool decorated) = 0;
    // Moves the window's frame so that its top-left corner is at `outer`.
    virtual Expected<void> move(std::string_view label, Point outer) = 0;
    virtual Expected<void> resize(std::string_view label, Size inner) = 0;   // physical pixels
    virtual Expected<void> maximize(std::string_view label) = 0;
};

}  // namespace corvane::shell
