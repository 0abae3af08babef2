// The updater's HTTP client gives up a stalled request once it is told to: requests have no
// time limit, so this is what keeps a silent server from holding the program's end.
#include "update/http_client.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>

namespace corvane::update {
namespace {

using namespace std::chrono_literals;

// A loopback listener that accepts connections (the kernel does, from its backlog) and never
// says a word.
class SilentServer {
public:
    SilentServer() {
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof addr;
        if (::bind(fd_, reinterpret_cast<sockaddr*>(&addr), len) != 0 || ::listen(fd_, 4) != 0 ||
            ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
            ADD_FAILURE() << "could not listen on loopback";
        port_ = ntohs(addr.sin_port);
    }
    ~SilentServer() { ::close(fd_); }
    int port() const { return port_; }

private:
    int fd_ = -1;
    int port_ = 0;
};

TEST(UpdateHttp, AStalledRequestEndsWhenCancelled) {
    SilentServer server;
    auto start = std::chrono::steady_clock::now();
    HttpClientOptions options;
    options.cancelled = [start] { return std::chrono::steady_clock::now() - start > 300ms; };
    HttpClient client(options);

    auto result = client.get("https://127.0.0.1:" + std::to_string(server.port()) + "/latest.json", {}, {});

    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().message, "the request was cancelled");
    // libcurl asks about once a second; without the check this would wait forever.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
}

}  // namespace
}  // namespace corvane::update
