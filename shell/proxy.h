// Port: the system's proxy settings as the web engine applies them. The engine connects to an
// address through the first hop the platform's proxy configuration names for it (a proxy, or
// the host itself); the reachability probe and the updater ask the same question here, so that
// behind a network where only a proxy reaches outside they take the way the engine takes.
//
//     auto answer = shell.proxy_resolver().lookup("https://terminal.example.org/terminal");
//     // {"http://proxy.corp:3128", "direct://"}: try the proxy, then the host itself
//     for (const auto& uri : *answer)
//         if (auto hop = shell::read_proxy_hop(uri)) { /* connect to hop->host:hop->port */ }
//
// Threads: lookup() may block (a proxy auto-configuration script, a settings daemon), so it is
// called from the probe's thread or the task runner, never on the event-loop thread; a shell
// whose lookup would block there refuses the call instead.
//
// Failure: lookup() fails with the platform's text when the settings cannot be read (a broken
// auto-configuration script); the engine cannot connect then either.
#pragma once

#include "base/error.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace corvane::shell {

class ProxyResolver {
public:
    virtual ~ProxyResolver() = default;
    // The hops the engine tries for `url`, in its order: proxy addresses such as
    // "http://proxy.corp:3128", "socks5://10.0.0.1:1080" (user and password may be part of
    // them), or "direct://" for a connection to the host itself. Never empty on success.
    virtual Expected<std::vector<std::string>> lookup(const std::string& url) = 0;
};

// The kinds of hop that both the engine and our own clients can use.
enum class ProxyKind { direct, http, https, socks4, socks4a, socks5 };

// One hop of a lookup's answer, read.
struct ProxyHop {
    ProxyKind kind = ProxyKind::direct;
    // The proxy's host as the address writes it (an IPv6 address without its brackets), and its
    // port; empty and 0 for direct.
    std::string host;
    std::uint16_t port = 0;
    // The proxy's user and password as written (still percent-encoded), empty when none. They
    // go to the proxy and are never shown.
    std::string username;
    std::string password;
};

// Reads one answer of lookup(). Fails, naming the scheme (never the user or password), for a
// scheme the engine has no proxy client for ("ftp://…"), an address without a host, and a
// SOCKS address without a port (the engine would connect to port 0); an http or https address
// without a port means 80 or 443, as the URL standard reads it.
Expected<ProxyHop> read_proxy_hop(std::string_view uri);

}  // namespace corvane::shell
