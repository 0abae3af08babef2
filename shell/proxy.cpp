// Reading the proxy resolver's answers (see proxy.h).
#include "shell/proxy.h"

#include "base/url.h"

#include <algorithm>
#include <array>
#include <utility>

namespace corvane::shell {

namespace {

// The schemes of the engine's proxy clients (GIO's: HTTP CONNECT, over TLS too, and the three
// SOCKS versions), which libcurl speaks as well.
constexpr std::array<std::pair<std::string_view, ProxyKind>, 6> kinds{{
    {"direct", ProxyKind::direct},
    {"http", ProxyKind::http},
    {"https", ProxyKind::https},
    {"socks4", ProxyKind::socks4},
    {"socks4a", ProxyKind::socks4a},
    {"socks5", ProxyKind::socks5},
}};

}  // namespace

Expected<ProxyHop> read_proxy_hop(std::string_view uri) {
    auto parsed = url::parse(uri);
    if (!parsed) return fail("the proxy setting is not an address");
    const std::string& scheme = parsed->scheme();
    const auto* kind = std::find_if(kinds.begin(), kinds.end(),
                                    [&](const auto& k) { return k.first == scheme; });
    if (kind == kinds.end()) return fail("no proxy client speaks " + scheme + "://");
    ProxyHop hop;
    hop.kind = kind->second;
    if (hop.kind == ProxyKind::direct) return hop;

    std::string_view host = parsed->host_text();
    if (host.empty()) return fail("the " + scheme + ":// proxy setting names no host");
    if (host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
    // For http and https the parser drops a port equal to the default one, so none written
    // reads as that port too.
    auto port = parsed->port() ? parsed->port() : url::default_port(scheme);
    if (!port || *port == 0) return fail("the " + scheme + ":// proxy setting names no port");
    hop.host = std::string(host);
    hop.port = *port;
    hop.username = parsed->username();
    hop.password = parsed->password();
    return hop;
}

}  // namespace corvane::shell
