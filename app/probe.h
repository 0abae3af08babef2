// The reachability probe: once per process, on a thread of its own, it asks the system's proxy
// settings which first hop the web engine takes to APP_URL (a proxy, or APP_HOST itself on port
// 443), tries to reach that hop with a plain TCP connection (nothing sent, no TLS) and, when no
// hop accepts within its time limit, sends the main window to the offline page. Behind a
// network where only a proxy reaches outside, the proxy is what it reaches. It never touches a
// chart window and never runs again.
//
// Threads: start_probe returns at once; the probe blocks only its own thread and hands its one
// navigation to the shell, which carries it out on the event-loop thread.
#pragma once

#include "base/error.h"
#include "shell/proxy.h"

#include <asio/ip/tcp.hpp>

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace corvane::app {

class App;

// The probe's view of the network, injectable so the decision can be tested without one.
struct ProbeNet {
    // The system resolver: every socket address of host:port, in the order it returns them.
    std::function<Expected<std::vector<asio::ip::tcp::endpoint>>(std::string_view host,
                                                                 std::uint16_t port)>
        resolve;
    // One connection attempt: true when it was established within `limit` (it is then closed).
    std::function<bool(const asio::ip::tcp::endpoint& endpoint, std::chrono::milliseconds limit)>
        connect;
};

// The real network through asio: getaddrinfo without the "configured address" filter (so a host
// mapped to loopback resolves as the web engine's own lookup does), and a direct connect.
[[nodiscard]] ProbeNet system_probe_net();

// The limit of each connection attempt.
inline constexpr std::chrono::milliseconds probe_connect_limit{5000};

// The text the process ends with when the shell's fallback address does not parse.
inline constexpr std::string_view fallback_url_fatal = "fallback url";

// The probe's whole run, on the calling thread: true when a hop the proxy settings name for
// APP_URL was reachable (they are tried in their order; one the engine has no client for is
// passed over, as the engine does; a failed lookup reaches nothing). When none was and the main
// window exists, the main window is navigated to the shell's fallback address;
// an unparsable fallback address ends the process with "fallback url" on stderr.
bool run_probe(App& app, const ProbeNet& net);

// Starts run_probe on a new thread and does not wait for it; the thread is never joined. Once
// the application has ended, a probe still running leaves it alone.
void start_probe(App& app, ProbeNet net);

}  // namespace corvane::app
