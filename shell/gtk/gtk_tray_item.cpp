// The tray's StatusNotifierItem (see gtk_tray_item.h).
#include "shell/gtk/gtk_tray_item.h"

#include <gtk/gtk.h>
#include <libdbusmenu-glib/menuitem.h>
#include <libdbusmenu-glib/server.h>
#include <unistd.h>

#include <deque>
#include <optional>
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

struct VariantUnref {
    void operator()(GVariant* v) const { g_variant_unref(v); }
};
using VariantPtr = std::unique_ptr<GVariant, VariantUnref>;
struct InterfaceInfoUnref {
    void operator()(GDBusInterfaceInfo* i) const { g_dbus_interface_info_unref(i); }
};
struct NodeInfoUnref {
    void operator()(GDBusNodeInfo* n) const { g_dbus_node_info_unref(n); }
};
using BusNameId = OwnedId<g_bus_unown_name>;
using BusWatchId = OwnedId<g_bus_unwatch_name>;

// A cancellable that cancels what it was given to when it goes.
class Cancellation {
public:
    Cancellation() : cancellable_(GObjectPtr<GCancellable>::adopt(g_cancellable_new())) {}
    ~Cancellation() { g_cancellable_cancel(cancellable_.get()); }
    Cancellation(const Cancellation&) = delete;
    Cancellation& operator=(const Cancellation&) = delete;
    GCancellable* get() const { return cancellable_.get(); }

private:
    GObjectPtr<GCancellable> cancellable_;
};

// An object exported on a connection, unexported when this goes.
class ExportedObject {
public:
    ExportedObject(GDBusConnection* bus, guint id) : bus_(GObjectPtr<GDBusConnection>::ref(bus)), id_(id) {}
    ExportedObject(const ExportedObject&) = delete;
    ExportedObject& operator=(const ExportedObject&) = delete;
    ~ExportedObject() {
        g_dbus_connection_unregister_object(bus_.get(), id_);
    }

private:
    GObjectPtr<GDBusConnection> bus_;
    guint id_;
};

// Property calls waiting for their turn (each ours to answer); those still waiting when the
// item goes are answered with an error.
class WaitingCalls {
public:
    WaitingCalls() = default;
    WaitingCalls(const WaitingCalls&) = delete;
    WaitingCalls& operator=(const WaitingCalls&) = delete;
    ~WaitingCalls() {
        for (GDBusMethodInvocation* call : calls_)
            g_dbus_method_invocation_return_dbus_error(call, "org.freedesktop.DBus.Error.Failed",
                                                       "the item is gone");
    }
    std::size_t size() const { return calls_.size(); }
    bool empty() const { return calls_.empty(); }
    void push(GDBusMethodInvocation* call) { calls_.push_back(call); }
    GDBusMethodInvocation* pop() {
        GDBusMethodInvocation* call = calls_.front();
        calls_.pop_front();
        return call;
    }

private:
    std::deque<GDBusMethodInvocation*> calls_;
};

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

}  // namespace

// In the order they are set up; they go in the reverse order: the watch and the registration
// first, the bus connection last.
struct NotifierItem::Parts {
    struct MenuEntry {
        Parts* parts;
        std::string id;
    };

    NotifierItem::Handlers handlers;
    shell::TrayIconOptions options;
    GObjectPtr<GDBusConnection> bus;
    std::string bus_name;
    VariantPtr pixmaps;      // IconPixmap's value
    VariantPtr no_pixmaps;   // the empty one of the other pixmap properties
    std::unique_ptr<GDBusInterfaceInfo, InterfaceInfoUnref> item_interface;
    std::vector<std::unique_ptr<MenuEntry>> entries;   // the menu items' handler data
    GObjectPtr<DbusmenuMenuitem> root;
    std::vector<SignalConnection> entry_signals;
    GObjectPtr<DbusmenuServer> server;
    // Property calls are answered one at a time: the next once the bus connection has written
    // out the last answer. A client that sends thousands at once (the pixmaps make each answer
    // tens of kilobytes) so never makes the connection queue them all: the program's memory
    // would grow by all those answers and not shrink again.
    Cancellation flush;
    bool writing_answer = false;
    WaitingCalls waiting_calls;
    std::optional<ExportedObject> object;
    BusNameId name;
    bool registered = false;        // with the watcher that is on the bus now
    bool watcher_present = false;
    int attempts = 0;               // registrations tried with the present watcher
    std::unique_ptr<Cancellation> registration;   // the registration call on its way
    SourceId retry;
    BusWatchId watch;

    bool start();
    void build_menu();
    GVariant* property(const gchar* name);
    void answer_properties(GDBusMethodInvocation* call);
    void answer_next_call();
    void register_with_watcher();
    void set_registered(bool now) {
        registered = now;
        if (auto handler = handlers.registered) guarded([&] { handler(now); });
    }
    void event(shell::TrayEvent e) {
        if (auto handler = handlers.event) guarded([&] { handler(e); });
    }
    void popup_menu() {
        if (auto handler = handlers.popup_menu) guarded([&] { handler(); });
    }

    static void on_answer_written(GObject* source, GAsyncResult* result, gpointer self);
    static void on_method(GDBusConnection*, const gchar*, const gchar*, const gchar* interface,
                          const gchar* method, GVariant*, GDBusMethodInvocation* invocation,
                          gpointer self);
    static void on_registered(GObject* source, GAsyncResult* result, gpointer self);
    static void on_watcher_appeared(GDBusConnection*, const gchar*, const gchar*, gpointer self);
    static void on_watcher_vanished(GDBusConnection*, const gchar*, gpointer self);
};

void NotifierItem::Parts::build_menu() {
    root = GObjectPtr<DbusmenuMenuitem>::adopt(dbusmenu_menuitem_new());
    for (const shell::TrayMenuItem& item : options.menu) {
        auto child = GObjectPtr<DbusmenuMenuitem>::adopt(dbusmenu_menuitem_new());
        if (item.separator) {
            dbusmenu_menuitem_property_set(child.get(), DBUSMENU_MENUITEM_PROP_TYPE, "separator");
        } else {
            dbusmenu_menuitem_property_set(child.get(), DBUSMENU_MENUITEM_PROP_LABEL, item.text.c_str());
            entries.push_back(std::make_unique<MenuEntry>(MenuEntry{this, item.id}));
            entry_signals.push_back(connect(
                child.get(), DBUSMENU_MENUITEM_SIGNAL_ITEM_ACTIVATED,
                [](DbusmenuMenuitem*, guint, gpointer data) {
                    auto* entry = static_cast<MenuEntry*>(data);
                    if (auto handler = entry->parts->handlers.menu_item)
                        guarded([&] { handler(entry->id); });
                },
                entries.back().get()));
        }
        dbusmenu_menuitem_property_set_bool(child.get(), DBUSMENU_MENUITEM_PROP_ENABLED, item.enabled);
        dbusmenu_menuitem_child_append(root.get(), child.get());   // the parent takes a reference
    }
    server = GObjectPtr<DbusmenuServer>::adopt(dbusmenu_server_new(menu_path));
    dbusmenu_server_set_root(server.get(), root.get());
}

// The property's value, a reference of the caller's (not floating); nullptr for a name the
// item does not have.
GVariant* NotifierItem::Parts::property(const gchar* name) {
    const std::string p = name;
    if (p == "IconPixmap") return g_variant_ref(pixmaps.get());   // shared by every answer
    if (p == "OverlayIconPixmap" || p == "AttentionIconPixmap") return g_variant_ref(no_pixmaps.get());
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
        value = g_variant_new("(s@a(iiay)ss)", "", no_pixmaps.get(), options.tooltip.c_str(), "");
    else if (p == "ItemIsMenu") value = g_variant_new_boolean(FALSE);
    else if (p == "Menu") value = g_variant_new_object_path(menu_path);
    return value ? g_variant_ref_sink(value) : nullptr;
}

// Get and GetAll (GDBus has checked the interface and the property's name).
void NotifierItem::Parts::answer_properties(GDBusMethodInvocation* call) {
    const std::string method = g_dbus_method_invocation_get_method_name(call);
    GVariant* parameters = g_dbus_method_invocation_get_parameters(call);
    if (method == "Get") {
        const gchar* name = nullptr;
        g_variant_get(parameters, "(&s&s)", nullptr, &name);
        if (VariantPtr value{property(name)}) {
            g_dbus_method_invocation_return_value(call, g_variant_new("(v)", value.get()));
            return;
        }
    } else if (method == "GetAll") {
        GVariantBuilder all;
        g_variant_builder_init(&all, G_VARIANT_TYPE("a{sv}"));
        for (GDBusPropertyInfo** p = item_interface->properties; p && *p; ++p)
            if (VariantPtr value{property((*p)->name)})
                g_variant_builder_add(&all, "{sv}", (*p)->name, value.get());
        return g_dbus_method_invocation_return_value(call, g_variant_new("(a{sv})", &all));
    }
    g_dbus_method_invocation_return_dbus_error(call, "org.freedesktop.DBus.Error.NotSupported",
                                               "not a property call the item answers");
}

void NotifierItem::Parts::answer_next_call() {
    if (writing_answer || waiting_calls.empty()) return;
    answer_properties(waiting_calls.pop());
    writing_answer = true;
    g_dbus_connection_flush(bus.get(), flush.get(), &Parts::on_answer_written, this);
}

void NotifierItem::Parts::on_answer_written(GObject* source, GAsyncResult* result, gpointer self) {
    GError* error = nullptr;
    g_dbus_connection_flush_finish(G_DBUS_CONNECTION(source), result, &error);
    const bool gone = error && g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED);
    if (error) g_error_free(error);
    if (gone) return;   // the item is gone
    auto* parts = static_cast<Parts*>(self);
    parts->writing_answer = false;
    parts->answer_next_call();
}

void NotifierItem::Parts::on_method(GDBusConnection*, const gchar*, const gchar*, const gchar* interface,
                                    const gchar* method, GVariant*, GDBusMethodInvocation* invocation,
                                    gpointer self) {
    auto* parts = static_cast<Parts*>(self);
    if (std::string_view(interface) == properties_interface) {
        if (parts->waiting_calls.size() >= most_waiting_calls)
            return g_dbus_method_invocation_return_dbus_error(
                invocation, "org.freedesktop.DBus.Error.LimitsExceeded", "too many property calls at once");
        parts->waiting_calls.push(invocation);
        return parts->answer_next_call();
    }
    const std::string m = method;
    g_dbus_method_invocation_return_value(invocation, nullptr);
    // The host's clicks: Activate is the primary (left) click, SecondaryActivate the middle
    // one, ContextMenu a host asking the item to show its own menu.
    if (m == "Activate") {
        parts->event({shell::TrayEvent::Kind::click, shell::MouseButton::left, shell::ButtonState::released});
        if (parts->options.menu_on_left_click) parts->popup_menu();
    } else if (m == "SecondaryActivate") {
        parts->event({shell::TrayEvent::Kind::click, shell::MouseButton::middle, shell::ButtonState::released});
    } else if (m == "ContextMenu") {
        parts->event({shell::TrayEvent::Kind::click, shell::MouseButton::right, shell::ButtonState::released});
        parts->popup_menu();
    }
}

void NotifierItem::Parts::register_with_watcher() {
    registration = std::make_unique<Cancellation>();   // a registration on its way is cancelled
    g_dbus_connection_call(bus.get(), watcher_name, watcher_path, watcher_name,
                           "RegisterStatusNotifierItem", g_variant_new("(s)", bus_name.c_str()),
                           nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, registration->get(),
                           &Parts::on_registered, this);
}

void NotifierItem::Parts::on_registered(GObject* source, GAsyncResult* result, gpointer self) {
    GError* error = nullptr;
    VariantPtr reply{g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error)};
    const bool cancelled = error && g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED);
    if (error) g_error_free(error);
    if (cancelled) return;   // the item is gone, or a newer registration is on its way
    auto* parts = static_cast<Parts*>(self);
    if (reply) return parts->set_registered(true);
    // Refused: the XEmbed tray is the way left for now. A watcher that has just taken its name
    // may not have exported its object yet, so it is asked again a few times.
    parts->set_registered(false);
    if (parts->watcher_present && ++parts->attempts < 10 && !parts->retry)
        parts->retry.reset(g_timeout_add(500, [](gpointer self) -> gboolean {
            auto* parts = static_cast<Parts*>(self);
            parts->retry.forget();
            if (parts->watcher_present) parts->register_with_watcher();
            return G_SOURCE_REMOVE;
        }, parts));
}

void NotifierItem::Parts::on_watcher_appeared(GDBusConnection*, const gchar*, const gchar*, gpointer self) {
    auto* parts = static_cast<Parts*>(self);
    parts->watcher_present = true;
    parts->attempts = 0;
    parts->register_with_watcher();
}

void NotifierItem::Parts::on_watcher_vanished(GDBusConnection*, const gchar*, gpointer self) {
    auto* parts = static_cast<Parts*>(self);
    parts->watcher_present = false;
    parts->set_registered(false);
}

bool NotifierItem::Parts::start() {
    pixmaps.reset(g_variant_ref_sink(icon_pixmaps(options.image == shell::TrayImage::default_window_icon)));
    no_pixmaps.reset(g_variant_ref_sink(icon_pixmaps(false)));
    std::unique_ptr<GDBusNodeInfo, NodeInfoUnref> node{g_dbus_node_info_new_for_xml(item_xml, nullptr)};
    if (!node) return false;
    item_interface.reset(g_dbus_interface_info_ref(node->interfaces[0]));
    build_menu();
    // No property getter: GDBus hands Get and GetAll to on_method, which paces them.
    static const GDBusInterfaceVTable vtable = {&Parts::on_method, nullptr, nullptr, {}};
    const guint id = g_dbus_connection_register_object(bus.get(), item_path, item_interface.get(),
                                                       &vtable, this, nullptr, nullptr);
    if (!id) return false;
    object.emplace(bus.get(), id);
    bus_name = "org.kde.StatusNotifierItem-" + std::to_string(getpid()) + "-1";
    name = BusNameId(g_bus_own_name_on_connection(bus.get(), bus_name.c_str(), G_BUS_NAME_OWNER_FLAGS_NONE,
                                                  nullptr, nullptr, nullptr, nullptr));
    // Tells at once whether a watcher is there (the item registers) or not.
    watch = BusWatchId(g_bus_watch_name_on_connection(bus.get(), watcher_name, G_BUS_NAME_WATCHER_FLAGS_NONE,
                                                      &Parts::on_watcher_appeared,
                                                      &Parts::on_watcher_vanished, this, nullptr));
    return true;
}

NotifierItem::NotifierItem() : parts_(std::make_unique<Parts>()) {}
NotifierItem::~NotifierItem() = default;

std::unique_ptr<NotifierItem> NotifierItem::export_on(GObjectPtr<GDBusConnection> bus,
                                                      const shell::TrayIconOptions& options,
                                                      Handlers handlers) {
    std::unique_ptr<NotifierItem> item(new NotifierItem());
    item->parts_->handlers = std::move(handlers);
    item->parts_->options = options;
    item->parts_->bus = std::move(bus);
    if (!item->parts_->start()) return nullptr;   // what was set up goes with it
    return item;
}

}  // namespace corvane::gtk
