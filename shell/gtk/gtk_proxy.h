// The system's proxy settings through GLib's default proxy resolver, the one the web engine's
// network process uses as well: with glib-networking that is GNOME's settings
// (org.gnome.system.proxy) on a GNOME desktop, and libproxy elsewhere (KDE's settings, the
// http_proxy / https_proxy / no_proxy variables, auto-configuration scripts).
//
// Threads: lookup() blocks its caller while the resolver works, so it refuses the event-loop
// thread; any other thread may call it.
#pragma once

#include "shell/proxy.h"

#include <thread>

namespace corvane::gtk {

inline constexpr char proxy_on_loop_text[] =
    "the proxy settings are not looked up on the event-loop thread";

class GtkProxyResolver final : public shell::ProxyResolver {
public:
    // Made on the event-loop thread (with the shell).
    GtkProxyResolver() : loop_thread_(std::this_thread::get_id()) {}
    Expected<std::vector<std::string>> lookup(const std::string& url) override;

private:
    const std::thread::id loop_thread_;
};

}  // namespace corvane::gtk
