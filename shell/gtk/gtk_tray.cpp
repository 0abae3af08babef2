// The tray icon on Linux desktops (see gtk_tray.h): the icon as the port made it, its GtkMenu
// (the XEmbed icon's, and the one a StatusNotifierItem host asks for), the XEmbed icon, and the
// StatusNotifierItem (gtk_tray_item.h) once the session bus is there.
#include "shell/gtk/gtk_tray.h"

#include "shell/gtk/display_kind.h"
#include "shell/gtk/gobject_ptr.h"
#include "shell/gtk/gtk_tray_item.h"

#include <gtk/gtk.h>

#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace corvane::gtk {

namespace {

// Handlers are the core's code; nothing they throw may cross back into GLib.
template <class F>
void guarded(F&& fn) {
    try {
        fn();
    } catch (...) {
    }
}

// The image the XEmbed tray shows: the default icon's image nearest to 24 pixels, at least.
GdkPixbuf* status_icon_image() {
    GList* list = gtk_window_get_default_icon_list();
    GdkPixbuf* best = nullptr;
    for (GList* l = list; l; l = l->next) {
        auto* pixbuf = GDK_PIXBUF(l->data);
        const int w = gdk_pixbuf_get_width(pixbuf);
        if (!best || (w >= 24 && (gdk_pixbuf_get_width(best) < 24 || w < gdk_pixbuf_get_width(best))))
            best = pixbuf;
    }
    if (best) g_object_ref(best);
    g_list_free(list);
    return best;
}

// The menu's widget: one reference of ours (the floating one sunk), destroyed when this goes.
class MenuWidget {
public:
    MenuWidget() : menu_(GTK_WIDGET(g_object_ref_sink(gtk_menu_new()))) {}
    ~MenuWidget() {
        gtk_widget_destroy(menu_);
        g_object_unref(menu_);
    }
    MenuWidget(const MenuWidget&) = delete;
    MenuWidget& operator=(const MenuWidget&) = delete;
    GtkWidget* get() const { return menu_; }

private:
    GtkWidget* menu_;
};

shell::MouseButton button_of(guint button) {
    return button == 1 ? shell::MouseButton::left
                       : button == 2 ? shell::MouseButton::middle : shell::MouseButton::right;
}

}  // namespace

// In the order they are made; they go in the reverse order (the item, then the XEmbed icon,
// then the menu).
struct GtkTray::Icon {
    struct MenuEntry {
        Icon* icon;
        std::string id;
    };

    shell::TrayIconOptions options;
    bool xembed = true;   // false on Wayland, where no XEmbed tray can exist
    std::vector<std::unique_ptr<MenuEntry>> entries;   // the menu items' handler data
    MenuWidget menu;
    std::vector<SignalConnection> entry_signals;
    // The XEmbed icon, while no watcher has the item.
    GObjectPtr<GtkStatusIcon> status;
    std::optional<SignalConnection> status_press, status_release;
    std::unique_ptr<NotifierItem> item;
    // The session bus while it is being asked for (cancelled when the icon goes).
    GObjectPtr<GCancellable> bus_request = GObjectPtr<GCancellable>::adopt(g_cancellable_new());

    ~Icon() {
        g_cancellable_cancel(bus_request.get());
        hide_status_icon();
    }

    void menu_item(const std::string& id) {
        if (auto handler = options.on_menu_item) guarded([&] { handler(id); });
    }
    void event(shell::TrayEvent e) {
        if (auto handler = options.on_event) guarded([&] { handler(e); });
    }
    void popup_menu(const GdkEvent* trigger) { gtk_menu_popup_at_pointer(GTK_MENU(menu.get()), trigger); }

    void build_menu() {
        for (const shell::TrayMenuItem& item : options.menu) {
            GtkWidget* widget = item.separator ? gtk_separator_menu_item_new()
                                               : gtk_menu_item_new_with_label(item.text.c_str());
            gtk_widget_set_sensitive(widget, item.enabled);
            if (!item.separator) {
                entries.push_back(std::make_unique<MenuEntry>(MenuEntry{this, item.id}));
                entry_signals.push_back(connect(widget, "activate", [](GtkMenuItem*, gpointer data) {
                    auto* entry = static_cast<MenuEntry*>(data);
                    entry->icon->menu_item(entry->id);
                }, entries.back().get()));
            }
            gtk_menu_shell_append(GTK_MENU_SHELL(menu.get()), widget);   // the menu owns it
        }
        gtk_widget_show_all(menu.get());
    }

    // --- XEmbed -----------------------------------------------------------------------------
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS   // GtkStatusIcon is the XEmbed tray's only client
    void show_status_icon() {
        // On Wayland the item waits for a watcher; until one comes the window is the way back.
        if (!xembed) return;
        if (!status) {
            status = GObjectPtr<GtkStatusIcon>::adopt(gtk_status_icon_new());
            if (options.image == shell::TrayImage::default_window_icon)
                if (auto image = GObjectPtr<GdkPixbuf>::adopt(status_icon_image()))
                    gtk_status_icon_set_from_pixbuf(status.get(), image.get());
            gtk_status_icon_set_tooltip_text(status.get(), options.tooltip.c_str());
            gtk_status_icon_set_title(status.get(), options.tooltip.c_str());
            gtk_status_icon_set_name(status.get(), options.id.c_str());
            status_press.emplace(connect(status.get(), "button-press-event", &Icon::on_press, this));
            status_release.emplace(connect(status.get(), "button-release-event", &Icon::on_release, this));
        }
        gtk_status_icon_set_visible(status.get(), TRUE);
    }
    void hide_status_icon() {
        if (status) gtk_status_icon_set_visible(status.get(), FALSE);
    }
    G_GNUC_END_IGNORE_DEPRECATIONS
    static gboolean on_press(GtkStatusIcon*, GdkEventButton* e, gpointer self) {
        auto* icon = static_cast<Icon*>(self);
        if (e->button < 1 || e->button > 3) return TRUE;
        if (e->type == GDK_2BUTTON_PRESS)
            icon->event({shell::TrayEvent::Kind::double_click, button_of(e->button)});
        else if (e->type == GDK_BUTTON_PRESS)
            icon->event({shell::TrayEvent::Kind::click, button_of(e->button), shell::ButtonState::pressed});
        return TRUE;   // GtkStatusIcon's own activate and popup-menu do not run
    }
    static gboolean on_release(GtkStatusIcon*, GdkEventButton* e, gpointer self) {
        auto* icon = static_cast<Icon*>(self);
        if (e->button < 1 || e->button > 3) return TRUE;
        icon->event({shell::TrayEvent::Kind::click, button_of(e->button), shell::ButtonState::released});
        // The menu opens at the pointer on the right button's release; on the left's only when
        // asked for.
        if (e->button == 3 || (e->button == 1 && icon->options.menu_on_left_click))
            icon->popup_menu(reinterpret_cast<GdkEvent*>(e));
        return TRUE;
    }

    // --- StatusNotifierItem -----------------------------------------------------------------
    // Asks for the session bus without waiting for it; the item is exported once it is there.
    void ask_for_bus() { g_bus_get(G_BUS_TYPE_SESSION, bus_request.get(), &Icon::on_bus, this); }
    static void on_bus(GObject*, GAsyncResult* result, gpointer self) {
        GError* error = nullptr;
        auto bus = GObjectPtr<GDBusConnection>::adopt(g_bus_get_finish(result, &error));
        const bool gone = error && g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED);
        if (error) g_error_free(error);
        if (gone) return;   // the icon is gone
        auto* icon = static_cast<Icon*>(self);
        // Without a session bus (or an item it takes) the XEmbed tray is the only one; with
        // one, the item's watch tells at once whether a watcher is there (the item registers)
        // or not (the XEmbed icon shows).
        if (bus) {
            icon->item = NotifierItem::export_on(std::move(bus), icon->options, NotifierItem::Handlers{
                .event = [icon](shell::TrayEvent e) { icon->event(e); },
                .popup_menu = [icon] { icon->popup_menu(nullptr); },
                .menu_item = [icon](const std::string& id) { icon->menu_item(id); },
                .registered = [icon](bool registered) {
                    if (registered) icon->hide_status_icon();
                    else icon->show_status_icon();
                },
            });
        }
        if (!icon->item) icon->show_status_icon();
    }
};

GtkTray::GtkTray(EventLoop& loop) : loop_(loop) {}

GtkTray::~GtkTray() = default;   // remove_all() ran on the loop thread before

Expected<void> GtkTray::create(shell::TrayIconOptions options) {
    return loop_.call([&]() -> Expected<void> {
        if (icon_) return fail("a tray icon with id " + icon_->options.id + " exists");
        if (options.id.empty()) return fail("a tray icon needs an id");
        std::set<std::string> ids;
        for (const shell::TrayMenuItem& item : options.menu) {
            if (item.separator) continue;
            if (item.id.empty() || item.text.empty())
                return fail("a tray menu item needs an id and a text");
            if (!ids.insert(item.id).second) return fail("tray menu item id used twice: " + item.id);
        }
        auto icon = std::make_unique<Icon>();
        icon->options = std::move(options);
        icon->xembed = !on_wayland();
        icon->build_menu();
        icon->ask_for_bus();
        icon_ = std::move(icon);
        return {};
    });
}

void GtkTray::remove_all() { icon_.reset(); }

}  // namespace corvane::gtk
