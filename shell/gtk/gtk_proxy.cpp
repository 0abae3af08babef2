// The system's proxy settings through GLib (see gtk_proxy.h).
#include "shell/gtk/gtk_proxy.h"

#include <gio/gio.h>

namespace corvane::gtk {

Expected<std::vector<std::string>> GtkProxyResolver::lookup(const std::string& url) {
    if (std::this_thread::get_id() == loop_thread_) return fail(proxy_on_loop_text);
    // The default resolver is made once per process and is safe to use from any thread.
    GProxyResolver* resolver = g_proxy_resolver_get_default();
    GError* error = nullptr;
    gchar** answer = g_proxy_resolver_lookup(resolver, url.c_str(), nullptr, &error);
    if (!answer) {
        std::string message = error && error->message ? error->message : "the proxy lookup failed";
        if (error) g_error_free(error);
        return fail(message);
    }
    std::vector<std::string> hops;
    for (gchar** hop = answer; *hop; ++hop) hops.emplace_back(*hop);
    g_strfreev(answer);
    if (hops.empty()) return fail("the proxy lookup gave no answer");
    return hops;
}

}  // namespace corvane::gtk
