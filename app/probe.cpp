// The reachability probe (see probe.h).
#include "app/probe.h"

#include "app/settings.h"
#include "base/url.h"

#include <asio/connect.hpp>
#include <asio/io_context.hpp>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <thread>

namespace corvane::app {

namespace {

Expected<std::vector<asio::ip::tcp::endpoint>> system_resolve(std::string_view host,
                                                              std::uint16_t port) {
    asio::io_context io;
    asio::ip::tcp::resolver resolver(io);
    asio::error_code ec;
    // Not asio's default (address_configured): that drops every address of a machine whose only
    // interface is loopback, where the web engine still reaches a host mapped there.
    auto results = resolver.resolve(std::string(host), std::to_string(port),
                                    asio::ip::tcp::resolver::numeric_service, ec);
    if (ec) return fail(ec.message());
    std::vector<asio::ip::tcp::endpoint> endpoints;
    for (const auto& entry : results) endpoints.push_back(entry.endpoint());
    return endpoints;
}

bool system_connect(const asio::ip::tcp::endpoint& endpoint, std::chrono::milliseconds limit) {
    asio::io_context io;
    asio::ip::tcp::socket socket(io);
    std::optional<asio::error_code> result;
    socket.async_connect(endpoint, [&](const asio::error_code& ec) { result = ec; });
    io.run_for(limit);
    asio::error_code ignored;
    // Closing cancels an attempt still pending at the limit; an established connection is closed
    // at once, without sending anything.
    socket.close(ignored);
    return result && !*result;
}

}  // namespace

ProbeNet system_probe_net() { return {system_resolve, system_connect}; }

namespace {

// Resolves host:port and tries its addresses in turn: true as soon as one accepts; false when
// resolution fails, the list is empty or every attempt fails or times out.
bool reaches(const ProbeNet& net, std::string_view host, std::uint16_t port) {
    auto endpoints = net.resolve(host, port);
    if (!endpoints) return false;
    for (const auto& endpoint : *endpoints)
        if (net.connect(endpoint, probe_connect_limit)) return true;
    return false;
}

// The first hops the engine would take to APP_URL, in order, until one is reached.
bool reaches_app_host(shell::ProxyResolver& proxies, const ProbeNet& net) {
    auto hops = proxies.lookup(settings::app_url());
    if (!hops) return false;
    for (const std::string& uri : *hops) {
        auto hop = shell::read_proxy_hop(uri);
        if (!hop) continue;
        const bool direct = hop->kind == shell::ProxyKind::direct;
        if (reaches(net, direct ? std::string(settings::app_host) : hop->host,
                    direct ? settings::probe_port : hop->port))
            return true;
    }
    return false;
}

// Sends the main window to the offline page, which replaces whatever it shows, also while
// hidden.
void send_main_to_fallback(shell::Windows& windows, const std::string& fallback_url) {
    const std::string_view main = settings::main_label;
    if (!windows.exists(main)) return;
    auto fallback = url::parse(fallback_url);
    if (!fallback) {
        std::fprintf(stderr, "%.*s\n", static_cast<int>(fallback_url_fatal.size()),
                     fallback_url_fatal.data());
        std::fflush(stderr);
        std::_Exit(EXIT_FAILURE);
    }
    (void)windows.navigate(main, fallback->href());
}

}  // namespace

bool Probe::run(const ProbeNet& net) {
    if (reaches_app_host(*proxies_, net)) return true;
    send_main_to_fallback(*windows_, fallback_url_);
    return false;
}

void Probe::start(ProbeNet net) {
    // The thread holds copies and the shell's windows, never the probe itself.
    std::thread([&windows = *windows_, gate = gate_, proxies = proxies_, fallback_url = fallback_url_,
                 net = std::move(net)] {
        // Waiting for the network needs nothing of the program; acting on the result does, so
        // that part runs only while the probe is still there.
        if (reaches_app_host(*proxies, net)) return;
        gate->run_if_open([&] { send_main_to_fallback(windows, fallback_url); });
    }).detach();
}

}  // namespace corvane::app
