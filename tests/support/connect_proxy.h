// A local HTTP CONNECT proxy for the tests of the proxy settings' use: it listens on 127.0.0.1,
// records each request's first line and Proxy-Authorization header, and tunnels to the asked
// port on 127.0.0.1 (never anywhere else), or answers every request with a fixed refusal.
// Everything it started ends with it.
#pragma once

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace corvane::testing {

class ConnectProxy {
public:
    // `refusal`: a whole answer such as "HTTP/1.1 407 Proxy Authentication Required\r\n\r\n"
    // to give instead of tunnelling; empty: tunnel.
    explicit ConnectProxy(std::string refusal = "");
    ~ConnectProxy();
    ConnectProxy(const ConnectProxy&) = delete;
    ConnectProxy& operator=(const ConnectProxy&) = delete;

    int port() const { return port_; }
    std::string uri() const { return "http://127.0.0.1:" + std::to_string(port_); }
    // "CONNECT 127.0.0.1:4443 HTTP/1.1", in the order they came.
    std::vector<std::string> requests() const;
    // The Proxy-Authorization values, one per request that had one.
    std::vector<std::string> authorizations() const;

private:
    void accept_loop();
    void serve(int client);

    const std::string refusal_;
    int listener_ = -1;
    int port_ = 0;
    std::atomic<bool> stopping_{false};
    mutable std::mutex mutex_;
    std::vector<std::string> requests_, authorizations_;
    std::vector<std::thread> tunnels_;
    std::thread acceptor_;
};

}  // namespace corvane::testing
