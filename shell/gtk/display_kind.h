// Which kind of display GTK runs on. On a Wayland compositor a client can neither read nor set
// its windows' positions (GTK ignores moves and reports 0,0), a window comes forward only with an
// activation token from the launch that asked for it, and there is no XEmbed system tray.
#pragma once

#include <gdk/gdk.h>
#ifdef GDK_WINDOWING_WAYLAND
#include <gdk/gdkwayland.h>
#endif

namespace corvane::gtk {

// Loop thread, after GTK is initialised.
inline bool on_wayland() {
#ifdef GDK_WINDOWING_WAYLAND
    GdkDisplay* display = gdk_display_get_default();
    return display && GDK_IS_WAYLAND_DISPLAY(display);
#else
    return false;
#endif
}

}  // namespace corvane::gtk
