// A window whose web process ended under its view (a crash, the system's memory limit): it
// loads its address again by itself once, and after a second end soon after waits for the
// user's focus, click or key (see the comment in gtk_window.h).
#include "shell/gtk/gtk_window.h"

#include <optional>
#include <string>
#include <utility>

namespace corvane::gtk {

void GtkWindows::Window::on_web_process_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason,
                                                   gpointer self) {
    auto* w = static_cast<Window*>(self);
    const char* uri = webkit_web_view_get_uri(view);
    w->recover_url = uri && *uri ? uri : w->options.start_url;
    const gint64 now = g_get_monotonic_time();
    if (w->last_self_recovery != 0 && now - w->last_self_recovery < self_recovery_interval_us)
        return;   // the next user action reloads
    w->last_self_recovery = now;
    // Not from inside the engine's signal: the view's process state settles first.
    GtkWindows* owner = w->owner;
    (void)owner->loop_.post([owner, label = w->label] {
        if (Window* again = owner->find(label)) again->recover();
    });
}

gboolean GtkWindows::Window::on_focus_recover(GtkWidget*, GdkEvent*, gpointer self) {
    static_cast<Window*>(self)->recover();
    return FALSE;   // the window takes the focus as usual
}

gboolean GtkWindows::Window::on_user_input(GtkWidget*, GdkEvent*, gpointer self) {
    auto* w = static_cast<Window*>(self);
    if (!w->recover_url) return FALSE;   // the page handles it
    w->recover();
    return TRUE;   // the click or key only wakes the window
}

void GtkWindows::Window::recover() {
    if (!recover_url) return;
    const std::string url = std::exchange(recover_url, std::nullopt).value();
    webkit_web_view_load_uri(view, url.c_str());
}

}  // namespace corvane::gtk
