// The tray icon on Linux desktops (see gtk_tray.h).
#include "shell/gtk/gtk_tray.h"

#include "shell/gtk/display_kind.h"

#include <gtk/gtk.h>
#include <libdbusmenu-glib/menuitem.h>
#include <libdbusmenu-glib/server.h>
#include <unistd.h>

#include <deque>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace corvane::gtk {

namespace {

constexpr char watcher_name[] = "org.kde.StatusNotifierWatcher";
constexpr char watcher_path[] = "/StatusNotifierWatcher";
constexpr char item_path[] = "/StatusNotifierItem";
constexpr char menu_path[] = "/MenuBar";
constexpr char properties_interface[] = "org.freedesktop.DBus.Properties";
// Property calls waiting for their answer; more at once are refused (a host asks for a few).
constexpr std::size_t most_waiting_calls = 1024;

constexpr char item_xml[] = R"xml(<node>
  <interface name="org.kde.StatusNotifierItem">
    <property name="Category" type="s" access="read"/>
    <property name="Id" type="s" access="read"/>
    <property name="Title" type="s" access="read"/>
    <property name="Status" type="s" access="read"/>
    <property name="WindowId" type="i" access="read"/>
    <property name="IconName" type="s" access="read"/>
    <property name="IconPixmap" type="a(iiay)" access="read"/>
    <property name="OverlayIconName" type="s" access="read"/>
    <property name="OverlayIconPixmap" type="a(iiay)" access="read"/>
    <property name="AttentionIconName" type="s" access="read"/>
    <property name="AttentionIconPixmap" type="a(iiay)" access="read"/>
    <property name="AttentionMovieName" type="s" access="read"/>
    <property name="ToolTip" type="(sa(iiay)ss)" access="read"/>
    <property name="ItemIsMenu" type="b" access="read"/>
    <property name="Menu" type="o" access="read"/>
    <method name="ContextMenu"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="Activate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="SecondaryActivate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="Scroll"><arg name="delta" type="i" direction="in"/><arg name="orientation" type="s" direction="in"/></method>
    <signal name="NewTitle"/>
    <signal name="NewIcon"/>
    <signal name="NewAttentionIcon"/>
    <signal name="NewOverlayIcon"/>
    <signal name="NewToolTip"/>
    <signal name="NewStatus"><arg name="status" type="s"/></signal>
  </interface>
</node>)xml";

// Handlers are the core's code; nothing they throw may cross back into GLib.
template <class F>
void guarded(F&& fn) {
    try {
        fn();
    } catch (...) {
    }
}

// The largest image the item offers. Hosts draw the icon at their panel's size (16 to 32
// pixels, twice that on a doubled scale) from the image nearest to it; the larger images of the
// window icon would only make every property answer many times longer (seven sizes up to 256
// pixels are some 360 KB, up to 64 about 33 KB).
constexpr int largest_pixmap = 64;

// The default window icon's images up to largest_pixmap as StatusNotifierItem pixmaps: ARGB32
// in network byte order. Made once per icon: every answer then shares the same value.
GVariant* icon_pixmaps(bool with_image) {
    GVariantBuilder images;
    g_variant_builder_init(&images, G_VARIANT_TYPE("a(iiay)"));
    GList* list = with_image ? gtk_window_get_default_icon_list() : nullptr;
    for (GList* l = list; l; l = l->next) {
        auto* pixbuf = GDK_PIXBUF(l->data);
        if (gdk_pixbuf_get_colorspace(pixbuf) != GDK_COLORSPACE_RGB ||
            gdk_pixbuf_get_bits_per_sample(pixbuf) != 8)
            continue;
        const int w = gdk_pixbuf_get_width(pixbuf), h = gdk_pixbuf_get_height(pixbuf);
        if (w > largest_pixmap || h > largest_pixmap) continue;
        const int channels = gdk_pixbuf_get_n_channels(pixbuf);
        const int stride = gdk_pixbuf_get_rowstride(pixbuf);
        const bool alpha = gdk_pixbuf_get_has_alpha(pixbuf);
        const guchar* pixels = gdk_pixbuf_read_pixels(pixbuf);
        std::vector<guchar> argb;
        argb.reserve(static_cast<std::size_t>(w) * h * 4);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                const guchar* p = pixels + y * stride + x * channels;
                argb.push_back(alpha ? p[3] : 0xff);
                argb.push_back(p[0]);
                argb.push_back(p[1]);
                argb.push_back(p[2]);
            }
        GVariant* bytes = g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, argb.data(), argb.size(), 1);
        g_variant_builder_add(&images, "(ii@ay)", w, h, bytes);
    }
    g_list_free(list);
    return g_variant_builder_end(&images);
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

}  // namespace

struct GtkTray::Icon {
    shell::TrayIconOptions options;
    GtkWidget* menu = nullptr;          // the GtkMenu of the XEmbed icon and ContextMenu (owned)
    GtkStatusIcon* status = nullptr;    // the XEmbed icon, while no watcher is on the bus
    bool xembed = true;                 // false on Wayland, where no XEmbed tray can exist
    GDBusConnection* bus = nullptr;
    std::string bus_name;
    guint own_id = 0;
    guint object_id = 0;
    guint watch_id = 0;
    DbusmenuServer* server = nullptr;
    DbusmenuMenuitem* root = nullptr;
    GCancellable* cancellable = nullptr;
    GVariant* pixmaps = nullptr;        // IconPixmap's value (a reference of ours)
    GVariant* no_pixmaps = nullptr;     // the empty one of the other pixmap properties
    // Property calls are answered one at a time: the next once the bus connection has written
    // out the last answer. A client that sends thousands at once (the pixmaps make each answer
    // tens of kilobytes) so never makes the connection queue them all: the program's memory
    // would grow by all those answers and not shrink again.
    GDBusInterfaceInfo* item_interface = nullptr;
    std::deque<GDBusMethodInvocation*> waiting_calls;   // each to be answered (ours)
    bool writing_answer = false;
    GCancellable* flush_cancellable = nullptr;
    bool registered = false;            // with the watcher that is on the bus now
    bool watcher_present = false;
    int attempts = 0;                   // registrations tried with the present watcher
    guint retry_source = 0;

    ~Icon() {
        if (retry_source) g_source_remove(retry_source);
        if (cancellable) {
            g_cancellable_cancel(cancellable);
            g_object_unref(cancellable);
        }
        if (flush_cancellable) {
            g_cancellable_cancel(flush_cancellable);
            g_object_unref(flush_cancellable);
        }
        for (GDBusMethodInvocation* call : waiting_calls)
            g_dbus_method_invocation_return_dbus_error(call, "org.freedesktop.DBus.Error.Failed",
                                                       "the item is gone");
        if (watch_id) g_bus_unwatch_name(watch_id);
        if (object_id && bus) g_dbus_connection_unregister_object(bus, object_id);
        if (own_id) g_bus_unown_name(own_id);
        if (server) g_object_unref(server);
        if (root) g_object_unref(root);
        drop_status_icon();
        if (menu) {
            gtk_widget_destroy(menu);
            g_object_unref(menu);   // the reference build_menu took
        }
        if (bus) g_object_unref(bus);
        if (item_interface) g_dbus_interface_info_unref(item_interface);
        if (pixmaps) g_variant_unref(pixmaps);
        if (no_pixmaps) g_variant_unref(no_pixmaps);
    }

    void menu_item(const std::string& id) {
        if (auto handler = options.on_menu_item) guarded([&] { handler(id); });
    }
    void event(shell::TrayEvent e) {
        if (auto handler = options.on_event) guarded([&] { handler(e); });
    }
    void popup_menu(const GdkEvent* trigger) {
        if (!menu) return;
        gtk_menu_popup_at_pointer(GTK_MENU(menu), trigger);
    }

    // --- The GtkMenu ------------------------------------------------------------------------
    struct ItemData {
        Icon* icon;
        std::string id;
    };
    void build_menu() {
        menu = gtk_menu_new();
        g_object_ref_sink(menu);
        for (const shell::TrayMenuItem& item : options.menu) {
            GtkWidget* widget = item.separator ? gtk_separator_menu_item_new()
                                               : gtk_menu_item_new_with_label(item.text.c_str());
            gtk_widget_set_sensitive(widget, item.enabled);
            if (!item.separator) {
                auto* data = new ItemData{this, item.id};
                g_signal_connect_data(widget, "activate", G_CALLBACK(+[](GtkMenuItem*, gpointer d) {
                    auto* item = static_cast<ItemData*>(d);
                    item->icon->menu_item(item->id);
                }), data, +[](gpointer d, GClosure*) { delete static_cast<ItemData*>(d); },
                                      GConnectFlags{});
            }
            gtk_menu_shell_append(GTK_MENU_SHELL(menu), widget);
        }
        gtk_widget_show_all(menu);
    }

    // --- XEmbed -----------------------------------------------------------------------------
    void show_status_icon() {
        // On Wayland the item waits for a watcher; until one comes the window is the way back.
        if (!xembed) return;
        if (status) {
            G_GNUC_BEGIN_IGNORE_DEPRECATIONS   // GtkStatusIcon is the XEmbed tray's only client
            gtk_status_icon_set_visible(status, TRUE);
            G_GNUC_END_IGNORE_DEPRECATIONS
            return;
        }
        G_GNUC_BEGIN_IGNORE_DEPRECATIONS   // GtkStatusIcon is the XEmbed tray's only client
        status = gtk_status_icon_new();
        if (options.image == shell::TrayImage::default_window_icon)
            if (GdkPixbuf* image = status_icon_image()) {
                gtk_status_icon_set_from_pixbuf(status, image);
                g_object_unref(image);
            }
        gtk_status_icon_set_tooltip_text(status, options.tooltip.c_str());
        gtk_status_icon_set_title(status, options.tooltip.c_str());
        gtk_status_icon_set_name(status, options.id.c_str());
        G_GNUC_END_IGNORE_DEPRECATIONS
        g_signal_connect(status, "button-press-event", G_CALLBACK(&Icon::on_press), this);
        g_signal_connect(status, "button-release-event", G_CALLBACK(&Icon::on_release), this);
        G_GNUC_BEGIN_IGNORE_DEPRECATIONS
        gtk_status_icon_set_visible(status, TRUE);
        G_GNUC_END_IGNORE_DEPRECATIONS
    }
    void hide_status_icon() {
        G_GNUC_BEGIN_IGNORE_DEPRECATIONS   // GtkStatusIcon is the XEmbed tray's only client
        if (status) gtk_status_icon_set_visible(status, FALSE);
        G_GNUC_END_IGNORE_DEPRECATIONS
    }
    void drop_status_icon() {
        if (!status) return;
        g_signal_handlers_disconnect_by_data(status, this);
        hide_status_icon();
        g_object_unref(status);
        status = nullptr;
    }
    static shell::MouseButton button_of(guint button) {
        return button == 1 ? shell::MouseButton::left
                           : button == 2 ? shell::MouseButton::middle : shell::MouseButton::right;
    }
    static gboolean on_press(GtkStatusIcon*, GdkEventButton* e, gpointer self) {
        auto* icon = static_cast<Icon*>(self);
        if (e->button < 1 || e->button > 3) return TRUE;
        if (e->type == GDK_2BUTTON_PRESS)
            icon->event({shell::TrayEvent::Kind::double_click, button_of(e->button)});
        else if (e->type == GDK_BUTTON_PRESS)
            icon->event({shell::TrayEvent::Kind::click, button_of(e->button),
                         shell::ButtonState::pressed});
        return TRUE;   // GtkStatusIcon's own activate and popup-menu do not run
    }
    static gboolean on_release(GtkStatusIcon*, GdkEventButton* e, gpointer self) {
        auto* icon = static_cast<Icon*>(self);
        if (e->button < 1 || e->button > 3) return TRUE;
        icon->event({shell::TrayEvent::Kind::click, button_of(e->button),
                     shell::ButtonState::released});
        // The menu opens at the pointer on the right button's release; on the left's only when
        // asked for.
        if (e->button == 3 || (e->button == 1 && icon->options.menu_on_left_click))
            icon->popup_menu(reinterpret_cast<GdkEvent*>(e));
        return TRUE;
    }

    // --- StatusNotifierItem -----------------------------------------------------------------
    void build_dbus_menu() {
        root = dbusmenu_menuitem_new();
        for (const shell::TrayMenuItem& item : options.menu) {
            DbusmenuMenuitem* child = dbusmenu_menuitem_new();
            if (item.separator) {
                dbusmenu_menuitem_property_set(child, DBUSMENU_MENUITEM_PROP_TYPE, "separator");
            } else {
                dbusmenu_menuitem_property_set(child, DBUSMENU_MENUITEM_PROP_LABEL, item.text.c_str());
                auto* data = new ItemData{this, item.id};
                g_signal_connect_data(child, DBUSMENU_MENUITEM_SIGNAL_ITEM_ACTIVATED,
                                      G_CALLBACK(+[](DbusmenuMenuitem*, guint, gpointer d) {
                                          auto* item = static_cast<ItemData*>(d);
                                          item->icon->menu_item(item->id);
                                      }),
                                      data, +[](gpointer d, GClosure*) { delete static_cast<ItemData*>(d); },
                                      GConnectFlags{});
            }
            dbusmenu_menuitem_property_set_bool(child, DBUSMENU_MENUITEM_PROP_ENABLED, item.enabled);
            dbusmenu_menuitem_child_append(root, child);
            g_object_unref(child);   // the parent holds it
        }
        server = dbusmenu_server_new(menu_path);
        dbusmenu_server_set_root(server, root);
    }

    // The property's value, a reference of the caller's (not floating); nullptr for a name
    // the item does not have.
    GVariant* property(const gchar* name) {
        const std::string p = name;
        if (p == "IconPixmap") return g_variant_ref(pixmaps);   // shared by every answer
        if (p == "OverlayIconPixmap" || p == "AttentionIconPixmap") return g_variant_ref(no_pixmaps);
        GVariant* value = nullptr;
        if (p == "Category") value = g_variant_new_string("ApplicationStatus");
        else if (p == "Id") value = g_variant_new_string(options.id.c_str());
        else if (p == "Title") value = g_variant_new_string(options.tooltip.c_str());
        else if (p == "Status") value = g_variant_new_string("Active");
        else if (p == "WindowId") value = g_variant_new_int32(0);
        else if (p == "IconName" || p == "OverlayIconName" || p == "AttentionIconName" ||
                 p == "AttentionMovieName")
            value = g_variant_new_string("");
        else if (p == "ToolTip")
            value = g_variant_new("(s@a(iiay)ss)", "", no_pixmaps, options.tooltip.c_str(), "");
        else if (p == "ItemIsMenu") value = g_variant_new_boolean(FALSE);
        else if (p == "Menu") value = g_variant_new_object_path(menu_path);
        return value ? g_variant_ref_sink(value) : nullptr;
    }

    // Get and GetAll (GDBus has checked the interface and the property's name).
    void answer_properties(GDBusMethodInvocation* call) {
        const std::string method = g_dbus_method_invocation_get_method_name(call);
        GVariant* parameters = g_dbus_method_invocation_get_parameters(call);
        if (method == "Get") {
            const gchar* name = nullptr;
            g_variant_get(parameters, "(&s&s)", nullptr, &name);
            if (GVariant* value = property(name)) {
                g_dbus_method_invocation_return_value(call, g_variant_new("(v)", value));
                g_variant_unref(value);
                return;
            }
        } else if (method == "GetAll") {
            GVariantBuilder all;
            g_variant_builder_init(&all, G_VARIANT_TYPE("a{sv}"));
            for (GDBusPropertyInfo** p = item_interface->properties; p && *p; ++p)
                if (GVariant* value = property((*p)->name)) {
                    g_variant_builder_add(&all, "{sv}", (*p)->name, value);
                    g_variant_unref(value);
                }
            return g_dbus_method_invocation_return_value(call, g_variant_new("(a{sv})", &all));
        }
        g_dbus_method_invocation_return_dbus_error(call, "org.freedesktop.DBus.Error.NotSupported",
                                                   "not a property call the item answers");
    }
    void answer_next_call() {
        if (writing_answer || waiting_calls.empty()) return;
        GDBusMethodInvocation* call = waiting_calls.front();
        waiting_calls.pop_front();
        answer_properties(call);
        writing_answer = true;
        g_dbus_connection_flush(bus, flush_cancellable, &Icon::on_answer_written, this);
    }
    static void on_answer_written(GObject* source, GAsyncResult* result, gpointer self) {
        GError* error = nullptr;
        g_dbus_connection_flush_finish(G_DBUS_CONNECTION(source), result, &error);
        const bool gone = error && g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED);
        if (error) g_error_free(error);
        if (gone) return;   // the icon is gone
        auto* icon = static_cast<Icon*>(self);
        icon->writing_answer = false;
        icon->answer_next_call();
    }

    static void on_method(GDBusConnection*, const gchar*, const gchar*, const gchar* interface,
                          const gchar* method, GVariant*, GDBusMethodInvocation* invocation,
                          gpointer self) {
        auto* icon = static_cast<Icon*>(self);
        if (std::string_view(interface) == properties_interface) {
            if (icon->waiting_calls.size() >= most_waiting_calls)
                return g_dbus_method_invocation_return_dbus_error(
                    invocation, "org.freedesktop.DBus.Error.LimitsExceeded",
                    "too many property calls at once");
            icon->waiting_calls.push_back(invocation);
            return icon->answer_next_call();
        }
        const std::string m = method;
        g_dbus_method_invocation_return_value(invocation, nullptr);
        // The host's clicks: Activate is the primary (left) click, SecondaryActivate the middle
        // one, ContextMenu a host asking the item to show its own menu.
        if (m == "Activate") {
            icon->event({shell::TrayEvent::Kind::click, shell::MouseButton::left,
                         shell::ButtonState::released});
            if (icon->options.menu_on_left_click) icon->popup_menu(nullptr);
        } else if (m == "SecondaryActivate") {
            icon->event({shell::TrayEvent::Kind::click, shell::MouseButton::middle,
                         shell::ButtonState::released});
        } else if (m == "ContextMenu") {
            icon->event({shell::TrayEvent::Kind::click, shell::MouseButton::right,
                         shell::ButtonState::released});
            icon->popup_menu(nullptr);
        }
    }

    void register_with_watcher() {
        if (cancellable) {
            g_cancellable_cancel(cancellable);
            g_object_unref(cancellable);
        }
        cancellable = g_cancellable_new();
        g_dbus_connection_call(bus, watcher_name, watcher_path, watcher_name,
                               "RegisterStatusNotifierItem", g_variant_new("(s)", bus_name.c_str()),
                               nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, cancellable,
                               &Icon::on_registered, this);
    }
    static void on_registered(GObject* source, GAsyncResult* result, gpointer self) {
        GError* error = nullptr;
        GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
        if (error && g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED)) {
            g_error_free(error);
            return;   // the icon is gone, or a newer registration is on its way
        }
        auto* icon = static_cast<Icon*>(self);
        if (reply) {
            g_variant_unref(reply);
            icon->registered = true;
            icon->hide_status_icon();
        } else {
            // Refused: the XEmbed tray is the way left for now. A watcher that has just taken
            // its name may not have exported its object yet, so it is asked again a few times.
            icon->registered = false;
            icon->show_status_icon();
            if (icon->watcher_present && ++icon->attempts < 10 && !icon->retry_source)
                icon->retry_source = g_timeout_add(500, [](gpointer self) -> gboolean {
                    auto* icon = static_cast<Icon*>(self);
                    icon->retry_source = 0;
                    if (icon->watcher_present) icon->register_with_watcher();
                    return G_SOURCE_REMOVE;
                }, icon);
        }
        if (error) g_error_free(error);
    }
    static void on_watcher_appeared(GDBusConnection*, const gchar*, const gchar*, gpointer self) {
        auto* icon = static_cast<Icon*>(self);
        icon->watcher_present = true;
        icon->attempts = 0;
        icon->register_with_watcher();
    }
    static void on_watcher_vanished(GDBusConnection*, const gchar*, gpointer self) {
        auto* icon = static_cast<Icon*>(self);
        icon->watcher_present = false;
        icon->registered = false;
        icon->show_status_icon();
    }

    // Exports the item and follows the watcher; false when there is no session bus.
    bool start_notifier_item() {
        bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
        if (!bus) return false;
        pixmaps = g_variant_ref_sink(
            icon_pixmaps(options.image == shell::TrayImage::default_window_icon));
        no_pixmaps = g_variant_ref_sink(icon_pixmaps(false));
        GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(item_xml, nullptr);
        if (!node) return false;
        item_interface = g_dbus_interface_info_ref(node->interfaces[0]);
        g_dbus_node_info_unref(node);
        flush_cancellable = g_cancellable_new();
        // No property getter: GDBus hands Get and GetAll to on_method, which paces them.
        static const GDBusInterfaceVTable vtable = {&Icon::on_method, nullptr, nullptr, {}};
        object_id = g_dbus_connection_register_object(bus, item_path, item_interface, &vtable, this,
                                                      nullptr, nullptr);
        if (!object_id) return false;
        build_dbus_menu();
        bus_name = "org.kde.StatusNotifierItem-" + std::to_string(getpid()) + "-1";
        own_id = g_bus_own_name_on_connection(bus, bus_name.c_str(), G_BUS_NAME_OWNER_FLAGS_NONE,
                                              nullptr, nullptr, nullptr, nullptr);
        watch_id = g_bus_watch_name_on_connection(bus, watcher_name, G_BUS_NAME_WATCHER_FLAGS_NONE,
                                                  &Icon::on_watcher_appeared,
                                                  &Icon::on_watcher_vanished, this, nullptr);
        return true;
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
        // Without a session bus the XEmbed tray is the only one; with one, the bus watch tells
        // at once whether a watcher is there (the item registers) or not (the XEmbed icon shows).
        if (!icon->start_notifier_item()) icon->show_status_icon();
        icon_ = std::move(icon);
        return {};
    });
}

void GtkTray::remove_all() { icon_.reset(); }

}  // namespace corvane::gtk
