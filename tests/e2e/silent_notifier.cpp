// A notification server that never answers, for the end-to-end tests: it owns
// org.freedesktop.Notifications on the session bus and drops every method call it receives, as
// a hung (or hostile) session program holding that name would. Prints "ready" once it owns the
// name; ends when it loses it or the bus goes.
#include <gio/gio.h>

#include <cstdio>
#include <cstdlib>

namespace {

GDBusMessage* drop_calls(GDBusConnection*, GDBusMessage* message, gboolean incoming, gpointer) {
    if (incoming && g_dbus_message_get_message_type(message) == G_DBUS_MESSAGE_TYPE_METHOD_CALL) {
        g_object_unref(message);
        return nullptr;   // never answered
    }
    return message;
}

}  // namespace

int main() {
    GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
    g_bus_own_name(
        G_BUS_TYPE_SESSION, "org.freedesktop.Notifications", G_BUS_NAME_OWNER_FLAGS_NONE,
        [](GDBusConnection* bus, const gchar*, gpointer) {
            g_dbus_connection_add_filter(bus, drop_calls, nullptr, nullptr);
        },
        [](GDBusConnection*, const gchar*, gpointer) {
            std::puts("ready");
            std::fflush(stdout);
        },
        [](GDBusConnection*, const gchar*, gpointer) { std::exit(1); }, nullptr, nullptr);
    g_main_loop_run(loop);
    return 0;
}
