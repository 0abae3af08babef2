// The updater's requests go the way the system's proxy settings name for their address, as the
// web engine's do: through a real local CONNECT proxy to the local HTTPS update server, never
// through what libcurl would read from the environment itself, falling back to the next hop
// only when one cannot be reached, refusing, before anything is sent, settings that name
// nothing usable, and never outliving the program's end behind a proxy that does not answer.
#include "update/updater.h"

#include "tests/support/connect_proxy.h"
#include "tests/support/test_shell.h"
#include "tests/support/update_fixtures.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <memory>

namespace {

using namespace corvane;
using namespace corvane::update;
using corvane::testing::ConnectProxy;

// Sets an environment variable for the life of the object, as a user's shell would have.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const std::string& value) : name_(name) {
        if (const char* old = std::getenv(name)) old_ = old;
        ::setenv(name, value.c_str(), 1);
    }
    ~ScopedEnv() {
        if (old_) ::setenv(name_, old_->c_str(), 1);
        else ::unsetenv(name_);
    }

private:
    const char* name_;
    std::optional<std::string> old_;
};

class UpdateProxy : public corvane::testing::UpdateStandInSuite {
protected:
    Updater updater(Expected<std::vector<std::string>> answer, std::function<bool()> cancelled = {}) {
        proxies->set_answer(std::move(answer));
        UpdaterConfig config{{stand_in_->server().url("scenario/update.json")},
                             stand_in_->signer().public_key_base64(), InstallMode::passive, {}, {}, false,
                             stand_in_->certificate().certificate.string()};
        config.proxies = proxies;
        config.cancelled = std::move(cancelled);
        ProgramFacts facts{*semver::parse("0.1.0"), "Corvane", {"linux", "x86_64", std::nullopt},
                           {"/usr/bin/corvane"}, "/tmp", std::nullopt};
        return *Updater::build(config, facts, {});
    }
    std::string connect_line() const {
        return "CONNECT " + stand_in_->server().origin().substr(8) + " HTTP/1.1";
    }

    std::shared_ptr<corvane::testing::TestProxyResolver> proxies =
        std::make_shared<corvane::testing::TestProxyResolver>();
    // What libcurl would use on its own: the variables point at a proxy that must stay unused,
    // and no_proxy would exempt the server from any proxy.
    ConnectProxy environment_proxy;
    ScopedEnv https_proxy{"https_proxy", environment_proxy.uri()};
    ScopedEnv no_proxy{"no_proxy", "127.0.0.1"};
};

TEST_F(UpdateProxy, EveryRequestTakesTheHopTheSettingsNameForItsAddress) {
    ConnectProxy proxy;
    Updater u = updater(std::vector<std::string>{proxy.uri()});

    auto offer = u.check();
    ASSERT_TRUE(offer.has_value()) << offer.error().message;
    ASSERT_TRUE(offer->has_value());
    auto package = u.download(**offer);
    ASSERT_TRUE(package.has_value()) << package.error().message;

    // The manifest and the package, each asked about and each through the proxy.
    EXPECT_EQ(proxies->asked(),
              (std::vector<std::string>{stand_in_->server().url("scenario/update.json"), (*offer)->download_url}));
    EXPECT_EQ(proxy.requests(), (std::vector<std::string>{connect_line(), connect_line()}));
    EXPECT_EQ(environment_proxy.requests(), std::vector<std::string>{});
}

TEST_F(UpdateProxy, DirectMeansNoProxyWhateverTheEnvironmentSays) {
    ScopedEnv no_exception{"no_proxy", ""};
    auto offer = updater(std::vector<std::string>{"direct://"}).check();
    ASSERT_TRUE(offer.has_value()) << offer.error().message;
    EXPECT_TRUE(offer->has_value());
    EXPECT_EQ(environment_proxy.requests(), std::vector<std::string>{});
}

TEST_F(UpdateProxy, AnUnreachableHopGivesWayToTheNextOne) {
    // A port that was bound and released again refuses at once.
    int closed_port;
    {
        ConnectProxy gone;
        closed_port = gone.port();
    }
    ConnectProxy proxy;
    auto offer = updater(std::vector<std::string>{"http://127.0.0.1:" + std::to_string(closed_port),
                                                  "ftp://127.0.0.1:21", proxy.uri()})
                     .check();
    ASSERT_TRUE(offer.has_value()) << offer.error().message;
    EXPECT_EQ(proxy.requests(), std::vector<std::string>{connect_line()});
}

TEST_F(UpdateProxy, CredentialsGoToTheProxyDecoded) {
    ConnectProxy proxy;
    auto offer = updater(std::vector<std::string>{"http://trader:p%40ss@127.0.0.1:" +
                                                  std::to_string(proxy.port())})
                     .check();
    ASSERT_TRUE(offer.has_value()) << offer.error().message;
    // Base64 of "trader:p@ss".
    EXPECT_EQ(proxy.authorizations(), std::vector<std::string>{"Basic dHJhZGVyOnBAc3M="});
}

TEST_F(UpdateProxy, SettingsThatNameNothingUsableOrAProxyThatRefusesFailTheCheck) {
    ConnectProxy refusing("HTTP/1.1 407 Proxy Authentication Required\r\nContent-Length: 0\r\n\r\n");
    ConnectProxy unused;
    struct Case {
        const char* why;
        Expected<std::vector<std::string>> answer;
        std::string error_part;
    } const cases[] = {
        {"a scheme no client speaks", std::vector<std::string>{"ftp://127.0.0.1:21"},
         "the proxy settings name no usable proxy: no proxy client speaks ftp://"},
        {"a SOCKS proxy without a port", std::vector<std::string>{"socks5://127.0.0.1"},
         "the proxy settings name no usable proxy: the socks5:// proxy setting names no port"},
        {"settings that cannot be read", fail("PAC script failed"),
         "the proxy settings could not be read: PAC script failed"},
        // The proxy was reached: the next hop is not tried, as the engine would not either.
        {"a proxy that refuses", std::vector<std::string>{refusing.uri(), unused.uri()}, "407"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        auto offer = updater(c.answer).check();
        ASSERT_FALSE(offer.has_value());
        EXPECT_NE(offer.error().message.find(c.error_part), std::string::npos) << offer.error().message;
    }
    EXPECT_EQ(refusing.requests(), std::vector<std::string>{connect_line()});
    EXPECT_EQ(unused.requests(), std::vector<std::string>{});
    EXPECT_EQ(environment_proxy.requests(), std::vector<std::string>{});
}

TEST_F(UpdateProxy, AProxyThatNeverAnswersHoldsTheRequestOnlyUntilTheProgramEnds) {
    // A listener whose backlog takes the connection and never says a word.
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), len), 0);
    ASSERT_EQ(::listen(fd, 4), 0);
    ASSERT_EQ(::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len), 0);
    const auto start = std::chrono::steady_clock::now();
    auto offer = updater(std::vector<std::string>{"http://127.0.0.1:" + std::to_string(ntohs(addr.sin_port))},
                         [start] { return std::chrono::steady_clock::now() - start > std::chrono::milliseconds(300); })
                     .check();
    ::close(fd);
    ASSERT_FALSE(offer.has_value());
    EXPECT_EQ(offer.error().message, "the request was cancelled");
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
}

}  // namespace
