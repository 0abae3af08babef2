// A window's geometry on GTK: what the system reports (its state, its configure events, which
// tell moves from resizes once the window has been placed, and while a restored maximise or
// fullscreen settles) and what the program asks for (the monitors, the placement in physical
// pixels, the frame, moves, sizes and maximising).
#include "shell/gtk/gtk_window.h"

#include "shell/gtk/display_kind.h"

#include <algorithm>

namespace corvane::gtk {

gboolean GtkWindows::Window::on_state(GtkWidget*, GdkEventWindowState* event, gpointer self) {
    auto* w = static_cast<Window*>(self);
    const GdkWindowState state = event->new_window_state;
    // A hidden window is withdrawn, and the window manager forgets its states on the way;
    // the window keeps the ones it had while shown (what the window-state file records).
    if (state & GDK_WINDOW_STATE_WITHDRAWN) return FALSE;
    if (event->changed_mask & GDK_WINDOW_STATE_FULLSCREEN)
        w->fullscreen = (state & GDK_WINDOW_STATE_FULLSCREEN) != 0;
    w->maximized = (state & GDK_WINDOW_STATE_MAXIMIZED) != 0;
    w->minimized = (state & GDK_WINDOW_STATE_ICONIFIED) != 0;
    if (state & GDK_WINDOW_STATE_MAXIMIZED) w->settling_maximize = false;
    if (state & GDK_WINDOW_STATE_FULLSCREEN) w->settling_fullscreen = false;
    return FALSE;
}

gboolean GtkWindows::Window::on_configure(GtkWidget*, GdkEventConfigure*, gpointer self) {
    // The event's coordinates are the client area's; the frame's position is what a move
    // is about (and what the window goes back to), so ask the window.
    auto* w = static_cast<Window*>(self);
    GdkPoint position{};
    gtk_window_get_position(w->window, &position.x, &position.y);
    GdkRectangle size{};
    gtk_window_get_size(w->window, &size.width, &size.height);
    const bool first = !w->placed;
    const bool moved = position.x != w->position.x || position.y != w->position.y;
    bool resized = size.width != w->size.width || size.height != w->size.height;
    // The size a maximised or fullscreen window gets is not the one to keep. On Wayland the
    // new size comes before the window-state event that says why; the window's own state
    // is already the new one, so it is asked here.
    if (GdkWindow* surface = gtk_widget_get_window(GTK_WIDGET(w->window)))
        if (gdk_window_get_state(surface) &
            (GDK_WINDOW_STATE_MAXIMIZED | GDK_WINDOW_STATE_FULLSCREEN))
            resized = false;
    w->placed = true;
    w->position = position;
    w->size = size;
    if (first || w->settling()) return FALSE;
    if (moved) w->emit(shell::WindowEvent::moved);
    if (resized) w->emit(shell::WindowEvent::resized);
    return FALSE;
}

gboolean GtkWindows::Window::on_unmap(GtkWidget*, GdkEvent*, gpointer self) {
    // Shown again, the window is placed anew by the system.
    static_cast<Window*>(self)->placed = false;
    return FALSE;
}

std::vector<shell::Rect> GtkWindows::monitors() {
    auto all = loop_.call([]() -> Expected<std::vector<shell::Rect>> {
        std::vector<shell::Rect> out;
        GdkDisplay* display = gdk_display_get_default();
        if (!display) return out;
        const int n = gdk_display_get_n_monitors(display);
        for (int i = 0; i < n; ++i) {
            GdkMonitor* monitor = gdk_display_get_monitor(display, i);
            if (!monitor) continue;
            GdkRectangle r{};
            gdk_monitor_get_geometry(monitor, &r);
            const int scale = std::max(1, gdk_monitor_get_scale_factor(monitor));
            out.push_back({r.x * scale, r.y * scale, r.width * scale, r.height * scale});
        }
        return out;
    });
    return all ? std::move(*all) : std::vector<shell::Rect>{};
}

Expected<shell::WindowPlacement> GtkWindows::placement(std::string_view label) {
    return with_window(label, [&](Window& w) -> Expected<shell::WindowPlacement> {
        const int scale = w.scale();
        shell::WindowPlacement p;
        // GTK answers a hidden window's position with the one last asked for (where it was
        // first placed, say), not where it was; hide() kept that.
        if (w.hidden_at && !gtk_widget_get_visible(GTK_WIDGET(w.window)))
            p.outer_position = {w.hidden_at->x, w.hidden_at->y};
        else
            gtk_window_get_position(w.window, &p.outer_position.x, &p.outer_position.y);
        gtk_window_get_size(w.window, &p.inner_size.width, &p.inner_size.height);
        p.outer_position.x *= scale;
        p.outer_position.y *= scale;
        p.inner_size.width *= scale;
        p.inner_size.height *= scale;
        p.maximized = w.maximized || gtk_window_is_maximized(w.window);
        p.minimized = w.minimized;
        // The window's own state as well: a window manager's move into fullscreen can come
        // before its window-state event (GDK has the new state, the event is still queued), and
        // that move is not one to record. GTK 3 has no gtk_window_is_fullscreen.
        GdkWindow* surface = gtk_widget_get_window(GTK_WIDGET(w.window));
        p.fullscreen = w.fullscreen ||
                       (surface && (gdk_window_get_state(surface) & GDK_WINDOW_STATE_FULLSCREEN));
        p.visible = w.released || gtk_widget_get_visible(GTK_WIDGET(w.window));
        p.decorated = gtk_window_get_decorated(w.window);
        p.position_known = !on_wayland();
        if (!p.position_known) p.outer_position = {};
        return p;
    });
}

Expected<void> GtkWindows::set_decorated(std::string_view label, bool decorated) {
    return with_window(label, [&](Window& w) -> Expected<void> {
        gtk_window_set_decorated(w.window, decorated);
        return {};
    });
}

Expected<void> GtkWindows::move(std::string_view label, shell::Point outer) {
    return with_window(label, [&](Window& w) -> Expected<void> {
        const int scale = w.scale();
        gtk_window_move(w.window, outer.x / scale, outer.y / scale);
        // A hidden window moved comes back at the new place.
        if (w.hidden_at) w.hidden_at = GdkPoint{outer.x / scale, outer.y / scale};
        return {};
    });
}

Expected<void> GtkWindows::resize(std::string_view label, shell::Size inner) {
    return with_window(label, [&](Window& w) -> Expected<void> {
        if (inner.width <= 0 || inner.height <= 0) return fail("invalid window size");
        const int scale = w.scale();
        gtk_window_resize(w.window, std::max(1, inner.width / scale),
                          std::max(1, inner.height / scale));
        return {};
    });
}

Expected<void> GtkWindows::maximize(std::string_view label) {
    return with_window(label, [&](Window& w) -> Expected<void> {
        if (!gtk_widget_get_mapped(GTK_WIDGET(w.window))) {
            w.settling_maximize = true;
            w.settle_later();
        }
        gtk_window_maximize(w.window);
        return {};
    });
}

}  // namespace corvane::gtk
