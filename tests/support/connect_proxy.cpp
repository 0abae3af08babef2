// The tests' local CONNECT proxy (see connect_proxy.h).
#include "tests/support/connect_proxy.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <charconv>
#include <cstring>
#include <stdexcept>

namespace corvane::testing {

namespace {

// Accepts connections on one thread and serves each on a thread of its own: read a CONNECT head,
// record it, answer, then copy bytes between client and upstream. The recorded lists are shared by
// the serving threads and the test, so a mutex guards them. Sockets are polled with a timeout
// before an accept or receive, which lets the loops notice the stop flag that the destructor sets
// before it joins the threads.
constexpr int poll_ms = 100;   // how often a waiting thread looks whether the proxy ends

sockaddr_in loopback(int port) {
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(static_cast<std::uint16_t>(port));
    return addr;
}

// Loops because send may take only part of the data; false means the peer is gone or the send
// failed. MSG_NOSIGNAL keeps a closed peer from raising SIGPIPE, whose default action ends the
// test process.
bool send_all(int fd, const char* data, std::size_t size) {
    while (size > 0) {
        ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL);
        if (n <= 0) return false;
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

}  // namespace

ConnectProxy::ConnectProxy(std::string refusal) : refusal_(std::move(refusal)) {
    listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
    // Port 0 lets the system choose a free port; getsockname then writes the chosen one back into
    // addr.
    sockaddr_in addr = loopback(0);
    socklen_t len = sizeof addr;
    if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&addr), len) != 0 ||
        ::listen(listener_, 16) != 0 ||
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
        throw std::runtime_error("the test proxy could not listen on loopback");
    port_ = ntohs(addr.sin_port);
    // Started last, since accept_loop reads listener_ at once.
    acceptor_ = std::thread([this] { accept_loop(); });
}

ConnectProxy::~ConnectProxy() {
    // The listener is closed last, because the acceptor goes on polling it until it notices this
    // flag, after about 100 ms at most when idle.
    stopping_ = true;
    acceptor_.join();
    for (auto& t : tunnels_) t.join();
    ::close(listener_);
}

std::vector<std::string> ConnectProxy::requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
}

std::vector<std::string> ConnectProxy::authorizations() const {
    std::lock_guard lock(mutex_);
    return authorizations_;
}

void ConnectProxy::accept_loop() {
    while (!stopping_) {
        pollfd p{listener_, POLLIN, 0};
        if (::poll(&p, 1, poll_ms) <= 0) continue;
        int client = ::accept(listener_, nullptr, nullptr);
        if (client < 0) continue;
        // Only this thread adds tunnels, and the destructor joins them after it.
        tunnels_.emplace_back([this, client] { serve(client); });
    }
}

void ConnectProxy::serve(int client) {
    // The request head, bounded.
    std::string head;
    char buffer[16384];
    // The size is checked before a read, so the head can reach 16383 + 16384 = 32767 bytes; one
    // with no blank line by then is closed unanswered and unrecorded.
    while (head.find("\r\n\r\n") == std::string::npos && head.size() < 16384 && !stopping_) {
        pollfd p{client, POLLIN, 0};
        if (::poll(&p, 1, poll_ms) <= 0) continue;
        ssize_t n = ::recv(client, buffer, sizeof buffer, 0);
        if (n <= 0) break;
        head.append(buffer, static_cast<std::size_t>(n));
    }
    const std::size_t end = head.find("\r\n\r\n");
    if (end == std::string::npos) {
        ::close(client);
        return;
    }
    const std::string line = head.substr(0, head.find("\r\n"));
    std::string authorization;
    // `at` stands on the line break before a header. The last header's own line break is at `end`,
    // so the loop stops there, and a request without headers skips it.
    for (std::size_t at = head.find("\r\n"); at < end;) {
        std::size_t next = head.find("\r\n", at + 2);
        std::string header = head.substr(at + 2, next - at - 2);
        if (strncasecmp(header.c_str(), "Proxy-Authorization:", 20) == 0)
            authorization = header.substr(header.find_first_not_of(' ', 20));
        at = next;
    }
    {
        std::lock_guard lock(mutex_);
        requests_.push_back(line);
        if (!authorization.empty()) authorizations_.push_back(authorization);
    }

    // "CONNECT 127.0.0.1:PORT HTTP/1.1": the port, when the host is loopback.
    int port = 0;
    const std::string prefix = "CONNECT 127.0.0.1:";
    if (refusal_.empty() && line.starts_with(prefix)) {
        const char* first = line.c_str() + prefix.size();
        // Parsing stops at the first non-digit, so "4443 HTTP/1.1" gives 4443; without digits port
        // stays 0 and the answer is the 502.
        std::from_chars(first, line.c_str() + line.size(), port);
    }
    int upstream = -1;
    if (port > 0) {
        upstream = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr = loopback(port);
        if (::connect(upstream, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
            ::close(upstream);
            upstream = -1;
        }
    }
    const std::string answer = !refusal_.empty() ? refusal_
                               : upstream < 0    ? "HTTP/1.1 502 Bad Gateway\r\n\r\n"
                                                 : "HTTP/1.1 200 Connection established\r\n\r\n";
    if (!send_all(client, answer.data(), answer.size()) || upstream < 0) {
        if (upstream >= 0) ::close(upstream);
        ::close(client);
        return;
    }
    // Bytes that came after the head belong to the tunnel.
    if (head.size() > end + 4) send_all(upstream, head.data() + end + 4, head.size() - end - 4);

    // The tunnel, both ways, until either side closes.
    pollfd fds[2] = {{client, POLLIN, 0}, {upstream, POLLIN, 0}};
    bool open = true;
    while (open && !stopping_) {
        if (::poll(fds, 2, poll_ms) <= 0) continue;
        for (int i = 0; i < 2 && open; ++i) {
            if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
            ssize_t n = ::recv(fds[i].fd, buffer, sizeof buffer, 0);
            // Bytes read from one side go to the other, index 1 - i. The end of either stream ends
            // the tunnel in both directions.
            open = n > 0 && send_all(fds[1 - i].fd, buffer, static_cast<std::size_t>(n));
        }
    }
    ::close(upstream);
    ::close(client);
}

}  // namespace corvane::testing
