// One window of the GTK shell as its parts see it (private to shell/gtk): the record of its
// GtkWindow and web view, the state its signal handlers share, and the handlers, defined by
// concern: gtk_windows.cpp (lifecycle, the port's operations), gtk_geometry.cpp (placement,
// moves and sizes), gtk_navigation.cpp
// (the navigation policy applied, outside openings, new windows, document loads),
// gtk_recovery.cpp (the web process ending under the view), gtk_permissions.cpp (what a page
// may ask the engine for). Loop thread only.
#pragma once

#include "shell/gtk/gtk_windows.h"

#include <algorithm>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

namespace corvane::gtk {

inline std::string not_found(std::string_view label) {
    return "window not found: " + std::string(label);
}

// Handlers are the core's code; nothing they throw may cross back into GLib.
template <class F>
void guarded(F&& fn) {
    try {
        fn();
    } catch (...) {
    }
}

struct GtkWindows::Window {
    GtkWindows* owner = nullptr;
    std::string label;
    shell::WindowOptions options;
    Engine* engine = nullptr;
    GtkWindow* window = nullptr;      // owned by GTK's list of toplevels until destroyed
    GObjectPtr<WebKitUserContentManager> content;   // the view's scripts and bridge handler
    WebKitWebView* view = nullptr;    // the window's only child
    std::size_t process_slot = 0;     // the pool's slot of the view's web process
    bool fullscreen = false;          // the last state asked for or reported by the system
    bool maximized = false;           // as the last window-state-event reported
    bool minimized = false;
    // The outer position and inner size last reported (logical pixels), to tell moves from
    // resizes. Until the first configure-event after mapping there is none: that event is the
    // system's placement of a new window, not a move.
    bool placed = false;
    GdkPoint position{0, 0};
    GdkRectangle size{0, 0, 0, 0};
    // A maximise or fullscreen asked for before the window was mapped: until the system has
    // reported it (or gave up, see settle_source) the configure-events are the system carrying
    // out the restored placement, and are not reported as moves or resizes either.
    bool settling_maximize = false;
    bool settling_fullscreen = false;
    guint settle_source = 0;
    // After the web process ended under the view: the address to load again, and when this
    // window last reloaded by itself (monotonic microseconds; 0: never).
    std::optional<std::string> recover_url;
    gint64 last_self_recovery = 0;
    // Where a window hidden through hide() or the release was, so that show() puts it back
    // there rather than where the window manager places a newly mapped window.
    std::optional<GdkPoint> hidden_at;
    // Hidden by the release before a restart, not by the user: its placement still says shown.
    bool released = false;
    std::function<void(shell::WindowEvent)> on_event;
    std::vector<std::function<void(shell::WindowEvent)>> observers;
    std::vector<SignalConnection> signals;
    // The gesture rule for outside openings. A button press or key press in the view makes one
    // outside opening available, which the first opening uses up; and the engine's gesture
    // state of the latest navigation action (of any frame) says whether the user caused it.
    bool input_since_opening = false;
    bool last_action_gesture = false;
    bool srcdoc_pending = false;   // the latest navigation action was for "about:srcdoc"
    // The address of the document the view shows, taken when its load committed. The view's own
    // address is the one being loaded while a load the program started is in flight, but a
    // script still runs in the document on screen; same-document changes keep its origin.
    std::string committed_url;

    ~Window() {
        if (settle_source) g_source_remove(settle_source);
    }

    void emit(shell::WindowEvent event) {
        if (auto handler = on_event) guarded([&] { handler(event); });
        // Copied: an observer may add another.
        auto watchers = observers;
        for (auto& observer : watchers) guarded([&] { observer(event); });
    }
    int scale() const { return std::max(1, gtk_widget_get_scale_factor(GTK_WIDGET(window))); }
    // Hides the window, keeping where it was when shown (GTK answers a hidden window's position
    // with the last one asked for).
    void hide_keeping_position() {
        if (gtk_widget_get_visible(GTK_WIDGET(window))) {
            GdkPoint at{};
            gtk_window_get_position(window, &at.x, &at.y);
            hidden_at = at;
        }
        gtk_widget_hide(GTK_WIDGET(window));
    }
    bool settling() const { return settling_maximize || settling_fullscreen; }
    void settle_later() {
        // Window managers that refuse a maximise or fullscreen never report it; the window's
        // moves are reported again after at most two seconds.
        if (settle_source) return;
        settle_source = g_timeout_add_seconds(2, [](gpointer self) -> gboolean {
            auto* w = static_cast<Window*>(self);
            w->settle_source = 0;
            w->settling_maximize = w->settling_fullscreen = false;
            return G_SOURCE_REMOVE;
        }, this);
    }
    // --- Lifecycle: GtkWindow signals and the bridge (gtk_windows.cpp) -----------------------
    static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer self);
    static void on_destroy(GtkWidget*, gpointer self);
    static gboolean on_focus(GtkWidget*, GdkEvent*, gpointer self);
    static gboolean on_bridge_message(WebKitUserContentManager*, JSCValue* message,
                                      WebKitScriptMessageReply* reply, gpointer self);

    // --- Geometry: what the system reports (gtk_geometry.cpp) --------------------------------
    static gboolean on_state(GtkWidget*, GdkEventWindowState* event, gpointer self);
    static gboolean on_configure(GtkWidget*, GdkEventConfigure*, gpointer self);
    static gboolean on_unmap(GtkWidget*, GdkEvent*, gpointer self);

    // --- Navigation: the policy applied, outside openings, loads (gtk_navigation.cpp) ---------
    // The verdict of the shell's navigation policy; one that cannot be reached refuses.
    shell::Navigation ask_navigation(const std::string& url) const;
    // Carries out the guard's verdict on a refused navigation: open_outside only when the user
    // caused it and no earlier opening used up that gesture; everything else is dropped.
    void carry_out(shell::Navigation verdict, const std::string& url, bool gesture);
    // A page's request for a new window: the rule's outside opening follows the same gesture
    // rule as a refused navigation (one outside opening or download per gesture); a chart
    // window the rule opens is the program's own and needs none.
    void tell_new_window(const std::string& url, bool gesture);
    static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                     WebKitPolicyDecisionType type, gpointer self);
    static GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction* action, gpointer self);
    static gboolean on_user_message(WebKitWebView*, WebKitUserMessage* message, gpointer self);
    static gboolean on_load_failed(WebKitWebView*, WebKitLoadEvent, gchar* failing_uri, GError*,
                                   gpointer);
    static void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer self);
    static gboolean on_input(GtkWidget*, GdkEvent*, gpointer self);
    // A link click the top-level document's link guard cancelled (see link_guard.js).
    static void on_link_message(WebKitUserContentManager*, WebKitJavascriptResult* result,
                                gpointer self);

    // --- The web process ending under the view (gtk_recovery.cpp) ---------------------------
    // The windows of one pooled web process share it, so a crash (or the system's memory
    // limit) ends the pages of each of them at once; each window is told and recovers on its
    // own. A window loads its address again by itself; if its page ends the new process again
    // soon after, it waits for the user instead, so a page that crashes the engine on load does
    // not keep it restarting: the user turning to the window (it gets the focus, or a click or
    // key arrives in it) loads it then. The program goes on either way.
    static void on_web_process_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason,
                                          gpointer self);
    static gboolean on_focus_recover(GtkWidget*, GdkEvent*, gpointer self);
    static gboolean on_user_input(GtkWidget*, GdkEvent*, gpointer self);
    void recover();
    // A second end of the web process within this time after a window reloaded by itself
    // leaves the reload to the user.
    static constexpr gint64 self_recovery_interval_us = 30 * G_USEC_PER_SEC;

    // --- What a page may ask the engine for (gtk_permissions.cpp) ---------------------------
    static gboolean on_permission(WebKitWebView*, WebKitPermissionRequest* request, gpointer);
    static gboolean on_query_permission(WebKitWebView*, WebKitPermissionStateQuery* query, gpointer);
    static gboolean on_show_notification(WebKitWebView*, WebKitNotification*, gpointer);
    static gboolean on_script_dialog(WebKitWebView*, WebKitScriptDialog* dialog, gpointer);
};

template <class F>
auto GtkWindows::with_window(std::string_view label, F act) {
    using Result = std::invoke_result_t<F&, Window&>;
    return loop_.call([&]() -> Result {
        Window* w = find(label);
        if (!w) return fail(not_found(label));
        return act(*w);
    });
}

}  // namespace corvane::gtk
