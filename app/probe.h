// The reachability probe: once per process, on a thread of its own, it asks the system's proxy
// settings which first hop the web engine takes to APP_URL (a proxy, or APP_HOST itself on port
// 443), tries to reach that hop with a plain TCP connection (nothing sent, no TLS) and, when no
// hop accepts within its time limit, sends the main window to the offline page. Behind a
// network where only a proxy reaches outside, the proxy is what it reaches. It never touches a
// chart window and never runs again.
//
// It holds what it asks and reports through: the proxy settings, the window shell its one
// navigation goes to, and the offline page's address (the shell's fallback address).
//
// Threads: start() returns at once; the probe blocks only its own thread and hands its one
// navigation to the shell, which carries it out on the event-loop thread.
#pragma once

#include "base/error.h"
#include "shell/proxy.h"
#include "shell/windows.h"

#include <asio/ip/tcp.hpp>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace corvane::app {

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

// Lets a thread that is never joined act only while the object that started it still exists:
// the thread holds the gate, the owner closes it on its way out, and an action is taken under
// the gate's lock.
class LifeGate {
public:
    // Runs `fn` and returns true while the gate is open; returns false without running it after.
    template <class F>
    bool run_if_open(F&& fn) {
        std::lock_guard lock(mutex_);
        if (closed_) return false;
        fn();
        return true;
    }
    // Waits for an action in progress, then refuses every later one.
    void close() {
        std::lock_guard lock(mutex_);
        closed_ = true;
    }

private:
    std::mutex mutex_;
    bool closed_ = false;
};

class Probe {
public:
    Probe(shell::Windows& windows, std::shared_ptr<shell::ProxyResolver> proxies, std::string fallback_url)
        : windows_(&windows), proxies_(std::move(proxies)), fallback_url_(std::move(fallback_url)) {}
    Probe(const Probe&) = delete;
    Probe& operator=(const Probe&) = delete;
    // A probe thread still running leaves the windows alone from here on.
    ~Probe() { gate_->close(); }

    // The probe's whole run, on the calling thread: true when a hop the proxy settings name for
    // APP_URL was reachable (they are tried in their order; one the engine has no client for is
    // passed over, as the engine does; a failed lookup reaches nothing). When none was and the
    // main window exists, the main window is navigated to the fallback address; an unparsable
    // fallback address ends the process with "fallback url" on stderr.
    bool run(const ProbeNet& net);

    // Starts the run on a new thread and does not wait for it; the thread is never joined. Once
    // this probe has been destroyed, a run still going leaves the windows alone.
    void start(ProbeNet net);

private:
    shell::Windows* windows_;
    std::shared_ptr<shell::ProxyResolver> proxies_;
    std::string fallback_url_;
    // Shared with the thread, which may still run when the probe has gone.
    std::shared_ptr<LifeGate> gate_ = std::make_shared<LifeGate>();
};

}  // namespace corvane::app
