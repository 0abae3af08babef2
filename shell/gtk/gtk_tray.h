// The tray icon on Linux desktops, two ways behind one port:
//  - a StatusNotifierItem on the session bus (what KDE Plasma, XFCE, Cinnamon, Budgie and GNOME
//    with the AppIndicator extension show), registered with org.kde.StatusNotifierWatcher, its
//    menu exported as com.canonical.dbusmenu by libdbusmenu-glib's server;
//  - a GtkStatusIcon (the XEmbed system tray) while no watcher is on the bus, on X11 only.
// The icon follows the watcher: when one appears the item registers with it and the XEmbed icon
// goes; when it goes away the XEmbed icon comes back. On Wayland there is no XEmbed tray (GTK's
// status icon there only prints criticals): the item alone is tried, and without a watcher the
// program has no icon and the main window is the way back.
//
// Why not libayatana-appindicator: it exports the same item but offers no Activate, so a left
// click could only open the menu, and the left click must bring the main window back.
//
// The session bus is asked for without waiting (an icon without one is the XEmbed icon alone);
// the item itself is gtk_tray_item.h.
//
// Threads: create() and remove_all() are carried out on the event-loop thread; the handlers
// run there, one event at a time.
#pragma once

#include "shell/gtk/event_loop.h"
#include "shell/tray.h"

#include <memory>

namespace corvane::gtk {

class GtkTray final : public shell::Tray {
public:
    explicit GtkTray(EventLoop& loop);
    ~GtkTray() override;

    Expected<void> create(shell::TrayIconOptions options) override;
    // Removes every icon (before an installer takes over, and at the end). Loop thread.
    void remove_all();

    struct Icon;

private:
    EventLoop& loop_;
    std::unique_ptr<Icon> icon_;   // loop thread; one icon is all the program makes
};

}  // namespace corvane::gtk
