// The program's web windows on GTK: one GtkWindow holding one WebKitWebView per WindowOptions,
// looked up by label. Geometry is in physical pixels (GDK's logical ones times the window's
// scale factor): the outer position is the frame's (gtk_window_get_position), the inner size the
// window's content (the web view). Every operation is carried out on the event-loop thread; a caller on
// another thread waits for the result. The window handlers in its options (navigation, new
// window, events) are called on the event-loop thread.
//
// Windows share web processes from a pool (process_pool.h): a new view starts a process of its
// own until the pool is full, then is related to a view of the process with the fewest
// windows. Each window keeps its own content manager, so a call is still known by the window
// it came from. When a process ends (a crash, the system's memory limit) every window it served
// loads its address again by itself, or, if the process ended again soon after, when the user
// turns to it (focus, click or key); the other processes' windows are not touched, and the
// program goes on.
//
// Every document of a window gets the bridge's invoke function and its relay (see wire.h); the
// window's start-up script runs in top-level documents only. A relay's calls are delivered
// with this window's label.
//
// Where the navigation policy is applied (shell::navigation_verdict on the engine's policy):
// requests of the top-level document (http, https, data:, blob:) are decided in the web process
// (web_extension/), which names each refused address and its verdict to the view, and the view
// carries an open_outside verdict out through on_open_outside. Addresses that never become a
// request (mailto:, tel:, about:…) are decided here in decide-policy. Requests for a new window
// end in on_new_window; the engine's own pop-up is always refused. A plain link click the
// policy may refuse is cancelled in the page before the engine starts a navigation (which
// would stop the page's loads) and decided here (link_guard.js); what it allows after all is
// loaded in the view.
#pragma once

#include "shell/gtk/engine.h"
#include "shell/gtk/gtk_downloads.h"
#include "shell/gtk/event_loop.h"
#include "shell/gtk/gobject_ptr.h"
#include "shell/gtk/process_pool.h"
#include "shell/windows.h"

#include <gtk/gtk.h>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace corvane::gtk {

class GtkWindows final : public shell::Windows {
public:
    // `on_last_closed` runs on the loop thread when a destroyed window was the last one.
    GtkWindows(EventLoop& loop, std::function<void()> on_last_closed);
    ~GtkWindows() override;

    // Set once the engine exists (before any window is built).
    // Also takes charge of the engine's downloads (see gtk_downloads.h): `notify` tells the user
    // that a download is complete.
    void set_engine(Engine* engine, std::function<void(const std::string& title, const std::string& body)> notify = {});

    Expected<void> build(shell::WindowOptions options) override;
    bool exists(std::string_view label) override;
    std::vector<std::string> labels() override;
    Expected<void> show(std::string_view label) override;
    Expected<void> hide(std::string_view label) override;
    Expected<void> unminimize(std::string_view label) override;
    Expected<void> focus(std::string_view label) override;
    Expected<bool> is_fullscreen(std::string_view label) override;
    Expected<void> set_fullscreen(std::string_view label, bool fullscreen) override;
    Expected<void> navigate(std::string_view label, const std::string& url) override;
    Expected<std::string> current_url(std::string_view label) override;
    Expected<void> evaluate_script(std::string_view label, const std::string& script) override;
    Expected<void> set_event_handler(std::string_view label,
                                     std::function<void(shell::WindowEvent)> handler) override;
    Expected<void> watch_events(std::string_view label,
                                std::function<void(shell::WindowEvent)> observer) override;
    void set_created_hook(std::function<void(const std::string&)> hook) override;
    std::vector<shell::Rect> monitors() override;
    Expected<shell::WindowPlacement> placement(std::string_view label) override;
    Expected<void> set_decorated(std::string_view label, bool decorated) override;
    Expected<void> move(std::string_view label, shell::Point outer) override;
    Expected<void> resize(std::string_view label, shell::Size inner) override;
    Expected<void> maximize(std::string_view label) override;

    // The launcher's token for raising a window, used by the next focus() (then forgotten).
    // Loop thread.
    void set_activation_token(std::string token) { activation_token_ = std::move(token); }

    // Loop thread only.
    std::optional<std::string> label_of(WebKitWebView* view) const;
    bool empty_on_loop() const { return windows_.empty(); }
    void hide_all();
    // Also cancels every download (see gtk_downloads.h).
    void destroy_all();

private:
    struct Window;

    Window* find(std::string_view label) const;   // loop thread
    // Loop thread: a view of the pool's `slot` whose process runs, to relate a new view to.
    WebKitWebView* process_peer(std::size_t slot) const;
    // Runs `act` on the loop thread with the window labelled `label` and returns its result;
    // fails with "window not found: " and the label when there is none.
    template <class F>
    auto with_window(std::string_view label, F act);
    void forget(Window* window);                   // after its GtkWindow was destroyed

    Window* window_of(WebKitWebView* view) const;   // loop thread

    EventLoop& loop_;
    Engine* engine_ = nullptr;
    // Downloads go ahead only when the user started them (see Window::carry_out's rule).
    std::unique_ptr<GtkDownloads> downloads_;
    std::function<void()> on_last_closed_;
    std::string activation_token_;   // loop thread
    std::function<void(const std::string&)> created_hook_;   // set before the loop runs
    std::map<std::string, std::unique_ptr<Window>, std::less<>> windows_;   // loop thread
    ProcessPool pool_;   // loop thread
};

}  // namespace corvane::gtk
