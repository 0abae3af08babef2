// The tray icon's StatusNotifierItem on the session bus (see gtk_tray.h). It owns the item's
// object (its properties, answered one at a time, and the host's clicks), its menu exported as
// com.canonical.dbusmenu by libdbusmenu-glib's server, its bus name, the watch on
// org.kde.StatusNotifierWatcher and the registration with it. Each of these is released when
// the item goes, also when exporting stopped half-way.
//
// Threads: made, used and destroyed on the event-loop thread; the handlers run there.
#pragma once

#include "shell/gtk/gobject_ptr.h"
#include "shell/tray.h"

#include <gio/gio.h>

#include <functional>
#include <memory>
#include <string>

namespace corvane::gtk {

class NotifierItem {
public:
    struct Handlers {
        std::function<void(shell::TrayEvent)> event;               // the host's clicks
        std::function<void()> popup_menu;                           // the host asks for the menu
        std::function<void(const std::string& id)> menu_item;      // chosen in the exported menu
        // Whether a watcher has the item now (false: none on the bus, or it refused).
        std::function<void(bool registered)> registered;
    };

    // Exports the item on `bus` and follows the watcher; nullptr when it cannot be exported.
    static std::unique_ptr<NotifierItem> export_on(GObjectPtr<GDBusConnection> bus,
                                                   const shell::TrayIconOptions& options,
                                                   Handlers handlers);
    ~NotifierItem();
    NotifierItem(const NotifierItem&) = delete;
    NotifierItem& operator=(const NotifierItem&) = delete;

    struct Parts;

private:
    NotifierItem();
    std::unique_ptr<Parts> parts_;
};

}  // namespace corvane::gtk
