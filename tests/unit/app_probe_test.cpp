// The reachability probe: its decision over an injected resolver and connector, the hop the
// proxy settings name, the time limit it asks for, the reading of the settings' answers, and
// the real asio connector against loopback listeners.
#include "app/probe.h"
#include "app/window_builder.h"
#include "tests/unit/app_fixture.h"

#include <asio/io_context.hpp>

#include <future>
#include <map>
#include <memory>
#include <mutex>

namespace corvane::app_test {
namespace {

using asio::ip::tcp;
using namespace std::chrono_literals;

// Runs the reachability probe against a test shell and a scripted network, then checks its
// verdict, the calls it made and the page the main window ended on. FakeNet hands the probe two
// callbacks that write back into the same object, so it has to stay alive while a run may still
// use them. A main window must be built before a run, since without one the result is false and
// the shell's log stays unchanged. Further tests read proxy strings directly, start the probe on
// its own thread, or open real loopback sockets.
tcp::endpoint loopback(std::uint16_t port) { return {asio::ip::make_address("127.0.0.1"), port}; }

// A scripted network: the resolver's answer (one for every host, or one per host), and which
// endpoints accept. Records every call.
struct FakeNet {
    // Fails until a test sets it, so tests that only need the offline outcome can use the fake as
    // it is.
    Expected<std::vector<tcp::endpoint>> resolved = fail("Host not found");
    // Looked up first; a host without an entry here gets `resolved` instead.
    std::map<std::string, std::vector<tcp::endpoint>> by_host;
    std::vector<tcp::endpoint> accepting;

    // Guards the two lists below, because start() makes the callbacks run on another thread. Tests
    // that call run() read the lists without it, after the run has returned.
    std::mutex mutex;
    std::vector<std::string> calls;
    // One entry for each "connect" entry in `calls`, in the same order.
    std::vector<std::chrono::milliseconds> limits;

    app::ProbeNet net() {
        return {[this](std::string_view host, std::uint16_t port) {
                    std::lock_guard lock(mutex);
                    calls.push_back("resolve " + std::string(host) + ":" + std::to_string(port));
                    auto named = by_host.find(std::string(host));
                    return named == by_host.end() ? resolved
                                                  : Expected<std::vector<tcp::endpoint>>(named->second);
                },
                [this](const tcp::endpoint& endpoint, std::chrono::milliseconds limit) {
                    // The limit is recorded but not waited for: an endpoint outside `accepting` is
                    // refused at once, so failing rows cost no time.
                    std::lock_guard lock(mutex);
                    calls.push_back("connect " + std::to_string(endpoint.port()));
                    limits.push_back(limit);
                    return std::find(accepting.begin(), accepting.end(), endpoint) != accepting.end();
                }};
    }
};

class ProbeTest : public AppTest {
protected:
    // A failed ASSERT leaves only this helper, not the test that called it.
    void build_main() { ASSERT_TRUE(builder.build("main", *url::parse(on_app())).has_value()); }
    std::string fallback() const { return shell.asset_origin().fallback_url; }
    // The probe as start-up makes it, on the shell's fallback address as it is now.
    app::Probe probe() { return app::Probe(shell.windows(), shell.proxy_resolver(), fallback()); }
    FakeNet fake;
};

// Each row has its own shell, builder and fake, because a failed run moves the main window to the
// fallback page and would spoil the next row's starting point. The exact call list shows where the
// probe stopped: with 1002 accepting, "connect 1003" must not appear.
TEST(Probe, DecidesFromResolutionAndConnections) {
    const std::string resolve_call = "resolve " + app_host() + ":443";
    struct Case {
        std::string name;
        Expected<std::vector<tcp::endpoint>> resolved;
        std::vector<tcp::endpoint> accepting;
        std::vector<std::string> calls;
        bool reached;
    } const cases[] = {
        {"resolution fails: no connection is tried", fail("Host not found"), {}, {resolve_call}, false},
        {"no addresses", std::vector<tcp::endpoint>{}, {}, {resolve_call}, false},
        {"first refuses, second accepts: the first success ends it",
         std::vector{loopback(1001), loopback(1002), loopback(1003)}, {loopback(1002)},
         {resolve_call, "connect 1001", "connect 1002"}, true},
        {"every address fails", std::vector{loopback(1001), loopback(1002)}, {},
         {resolve_call, "connect 1001", "connect 1002"}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        testing::TestShell shell;
        TaskRunner tasks{1, 1};
        app::ChartCounter chart_counter;
        const app::WindowBuilder builder(shell.windows(), shell.opener(), tasks, chart_counter);
        ASSERT_TRUE(builder.build("main", *url::parse(on_app())).has_value());
        app::Probe probe(shell.windows(), shell.proxy_resolver(), shell.asset_origin().fallback_url);
        FakeNet fake;
        fake.resolved = c.resolved;
        fake.accepting = c.accepting;
        EXPECT_EQ(probe.run(fake.net()), c.reached);
        EXPECT_EQ(fake.calls, c.calls);
        // Passes trivially for rows without connections; the comparison of `calls` above is what
        // proves whether one was tried.
        for (auto limit : fake.limits) EXPECT_EQ(limit, 5000ms);
        EXPECT_EQ(shell.window("main")->url, c.reached ? on_app() : shell.asset_origin().fallback_url);
    }
}

TEST(Probe, ProbesTheHopTheProxySettingsNameForTheTerminal) {
    const std::string app_call = "resolve " + app_host() + ":443";
    // The two endpoints differ only in their port, so "connect 3128" or "connect 443" in the
    // record tells which hop was dialled.
    const tcp::endpoint proxy = loopback(3128), app = loopback(443);
    struct Case {
        std::string name;
        // An error stands for settings that could not be read, as opposed to a list whose entries
        // turn out to be unusable.
        Expected<std::vector<std::string>> hops;
        std::vector<tcp::endpoint> accepting;
        std::vector<std::string> calls;
        bool reached;
    } const cases[] = {
        {"direct: the host itself", std::vector<std::string>{"direct://"}, {app}, {app_call, "connect 443"}, true},
        {"a proxy: only the proxy, even though the host would answer",
         std::vector<std::string>{"http://proxy.corp:3128"}, {proxy, app},
         {"resolve proxy.corp:3128", "connect 3128"}, true},
        {"a proxy that is down, while the host would answer: offline",
         std::vector<std::string>{"http://proxy.corp:3128"}, {app}, {"resolve proxy.corp:3128", "connect 3128"},
         false},
        {"a proxy that is down, then direct", std::vector<std::string>{"http://proxy.corp:3128", "direct://"},
         {app}, {"resolve proxy.corp:3128", "connect 3128", app_call, "connect 443"}, true},
        {"a scheme without a client is passed over; credentials and brackets are not the host",
         std::vector<std::string>{"ftp://proxy.corp:21", "socks5://u:pw@[::1]:3128"}, {proxy},
         {"resolve ::1:3128", "connect 3128"}, true},
        {"nothing usable reaches nothing", std::vector<std::string>{"ftp://proxy.corp:21", "socks5://proxy.corp"},
         {proxy, app}, {}, false},
        {"settings that cannot be read reach nothing", fail("PAC script failed"), {proxy, app}, {}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        testing::TestShell shell;
        shell.proxies().set_answer(c.hops);
        TaskRunner tasks{1, 1};
        app::ChartCounter chart_counter;
        const app::WindowBuilder builder(shell.windows(), shell.opener(), tasks, chart_counter);
        ASSERT_TRUE(builder.build("main", *url::parse(on_app())).has_value());
        app::Probe probe(shell.windows(), shell.proxy_resolver(), shell.asset_origin().fallback_url);
        FakeNet fake;
        fake.by_host = {{app_host(), {app}}, {"proxy.corp", {proxy}}, {"::1", {proxy}}};
        fake.accepting = c.accepting;
        EXPECT_EQ(probe.run(fake.net()), c.reached);
        EXPECT_EQ(fake.calls, c.calls);
        // The settings are asked once per run and for the terminal's address, however many hops
        // they name.
        EXPECT_EQ(shell.proxies().asked(), std::vector<std::string>{on_app()});
        EXPECT_EQ(shell.window("main")->url, c.reached ? on_app() : shell.asset_origin().fallback_url);
    }
}

// Pins the defaults and refusals of the reader. A missing port becomes 80 for http and 443 for
// https, while socks5 has no default and treats port 0 like a missing one. Text without "//" is
// still split at the first colon, so "proxy.corp:3128" is refused as a scheme named proxy.corp.
TEST(ProxyHop, ReadsWhatTheSettingsAnswer) {
    using shell::ProxyKind;
    struct Case {
        std::string uri;
        ProxyKind kind;
        std::string host;
        std::uint16_t port;
        // Credentials stay as written in the setting: "p%40ss" is not decoded to "p@ss". A name
        // without a password leaves the password empty.
        std::string username, password;
        std::string error;   // non-empty: refused with this text
    } const cases[] = {
        {"direct://", ProxyKind::direct, "", 0, "", "", ""},
        {"http://proxy.corp:3128", ProxyKind::http, "proxy.corp", 3128, "", "", ""},
        {"http://Proxy.CORP", ProxyKind::http, "proxy.corp", 80, "", "", ""},
        {"http://proxy.corp:80", ProxyKind::http, "proxy.corp", 80, "", "", ""},
        {"https://proxy.corp", ProxyKind::https, "proxy.corp", 443, "", "", ""},
        {"socks4://10.0.0.1:1080", ProxyKind::socks4, "10.0.0.1", 1080, "", "", ""},
        {"socks4a://10.0.0.1:1080", ProxyKind::socks4a, "10.0.0.1", 1080, "", "", ""},
        {"socks5://u:p%40ss@[::1]:1080", ProxyKind::socks5, "::1", 1080, "u", "p%40ss", ""},
        {"http://user@proxy.corp:8080", ProxyKind::http, "proxy.corp", 8080, "user", "", ""},
        {"socks5://10.0.0.1", {}, "", 0, "", "", "the socks5:// proxy setting names no port"},
        {"socks5://10.0.0.1:0", {}, "", 0, "", "", "the socks5:// proxy setting names no port"},
        {"socks://10.0.0.1:1080", {}, "", 0, "", "", "no proxy client speaks socks://"},
        {"ftp://secret:pw@proxy.corp:21", {}, "", 0, "", "", "no proxy client speaks ftp://"},
        {"socks5:10.0.0.1:1080", {}, "", 0, "", "", "the socks5:// proxy setting names no host"},
        {"http://proxy.corp:99999", {}, "", 0, "", "", "the proxy setting is not an address"},
        {"proxy.corp:3128", {}, "", 0, "", "", "no proxy client speaks proxy.corp://"},
        {"", {}, "", 0, "", "", "the proxy setting is not an address"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.uri);
        auto hop = shell::read_proxy_hop(c.uri);
        if (!c.error.empty()) {
            ASSERT_FALSE(hop.has_value());
            EXPECT_EQ(hop.error().message, c.error);
            // A refused hop has no value to look at; the other columns of such a row are only
            // fillers.
            continue;
        }
        ASSERT_TRUE(hop.has_value()) << hop.error().message;
        EXPECT_EQ(hop->kind, c.kind);
        EXPECT_EQ(hop->host, c.host);
        EXPECT_EQ(hop->port, c.port);
        EXPECT_EQ(hop->username, c.username);
        EXPECT_EQ(hop->password, c.password);
    }
}

TEST_F(ProbeTest, TheFallbackReplacesAHiddenMainWindowsPageButNoChartWindows) {
    build_main();
    ASSERT_TRUE(builder.build("chart-1", *url::parse(on_app("/chart"))).has_value());
    // Being hidden must not exempt the window: the probe goes by the label "main", not by what is
    // on screen.
    shell.set_window_state("main", /*visible=*/false, false, false);
    EXPECT_FALSE(probe().run(fake.net()));
    EXPECT_EQ(shell.window("main")->url, fallback());
    EXPECT_EQ(shell.window("chart-1")->url, on_app("/chart"));
}

TEST_F(ProbeTest, WithoutAMainWindowNothingHappens) {
    ASSERT_TRUE(builder.build("chart-1", *url::parse(on_app("/chart"))).has_value());
    // Taken after the chart window was built, so an equal log later means the run itself added
    // nothing.
    const auto before = shell.log();
    EXPECT_FALSE(probe().run(fake.net()));
    EXPECT_EQ(shell.log(), before);
}

TEST_F(ProbeTest, OnItsOwnThreadItNavigatesMainOnce) {
    build_main();
    auto started = probe();
    started.start(fake.net());
    // The run happens on another thread, so the result is waited for instead of being checked
    // right after start().
    EXPECT_TRUE(shell.wait_until([&] { return shell.window("main")->url == fallback(); }));
}

// The thread is never joined: a run still waiting for the network when its probe goes must
// leave the windows alone once the answer comes (the probe closes the gate the thread holds).
TEST_F(ProbeTest, ARunStillGoingWhenItsProbeGoesLeavesTheWindowsAlone) {
    build_main();
    // Set when the thread lets go of its network, which is the last thing it holds.
    struct Released {
        std::promise<void> done;
        // Runs when the last shared_ptr to this object goes, which turns the destruction of the
        // resolver callback into a signal the test can wait for.
        ~Released() { done.set_value(); }
    };
    auto released = std::make_shared<Released>();
    auto thread_ended = released->done.get_future();
    // Tells the test that the run has entered the resolver. A promise can be set only once, so
    // this resolver serves a single lookup.
    auto asked = std::make_shared<std::promise<void>>();
    auto asked_now = asked->get_future();
    std::promise<void> answer;
    app::ProbeNet net{[released, asked, answered = answer.get_future().share()](
                          std::string_view, std::uint16_t) -> Expected<std::vector<tcp::endpoint>> {
                          asked->set_value();
                          (void)answered.wait_for(10s);
                          // A failed lookup would normally send the main window to the fallback
                          // page, so an unchanged address at the end shows that the late answer
                          // had no effect.
                          return fail("Host not found");
                      },
                      [](const tcp::endpoint&, std::chrono::milliseconds) { return false; }};
    // Drops the test's own reference, leaving only those held through the network. Otherwise the
    // destructor could not run while the test waits, and thread_ended would time out.
    released.reset();
    const auto before = shell.log();
    {
        auto going = probe();
        going.start(std::move(net));
        // Without this wait the probe could be destroyed before its thread reached the resolver,
        // and the test would no longer cover a run caught in the middle.
        ASSERT_EQ(asked_now.wait_for(5s), std::future_status::ready);
    }
    // Given only after the scope above has destroyed the probe; the order is the point of the
    // test.
    answer.set_value();
    // The log is final only once the thread has let go of its network, so the comparisons have to
    // come after this.
    ASSERT_EQ(thread_ended.wait_for(5s), std::future_status::ready);
    EXPECT_EQ(shell.log(), before);
    EXPECT_EQ(shell.window("main")->url, on_app());
}

TEST_F(ProbeTest, AnUnparsableFallbackAddressEndsTheProcess) {
    // The threadsafe style starts the test binary afresh for the child process instead of
    // continuing from a plain fork, which matters when the process may already have other threads.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    build_main();
    // Has to come before probe(), which reads the fallback address from the shell when it is
    // called.
    shell.set_asset_origin({"corvane-asset", "", "no scheme here", {}});
    // The pattern is anchored at both ends, so the child's error output may hold this one line and
    // nothing else.
    EXPECT_EXIT(probe().run(fake.net()), ::testing::ExitedWithCode(1), "^fallback url\n$");
}

TEST(SystemProbeNet, ConnectsDirectlyWithinTheLimit) {
    asio::io_context io;
    // Accepting: a listener on loopback.
    tcp::acceptor open_listener(io, loopback(0));
    // Refusing: a port that was bound and released again.
    std::uint16_t closed_port;
    {
        // Port 0 lets the kernel pick a free port, which local_endpoint() then reports. The end of
        // the scope closes the listener, so nothing is listening there when the port is tried.
        tcp::acceptor released(io, loopback(0));
        closed_port = released.local_endpoint().port();
    }
    // Never answering: a listener with a zero backlog whose queue one connection already fills,
    // so the kernel drops further handshakes and only the time limit ends the attempt.
    tcp::acceptor full(io);
    // Opened, bound and put to listen in separate steps because the constructor that takes an
    // endpoint would listen with its default backlog instead of 0.
    full.open(tcp::v4());
    full.bind(loopback(0));
    full.listen(0);
    tcp::socket filler(io);
    // Nobody accepts this connection, so it stays in the queue; `filler` has to live until the
    // last connect below.
    filler.connect(full.local_endpoint());

    const auto net = app::system_probe_net();
    EXPECT_TRUE(net.connect(open_listener.local_endpoint(), 5000ms));
    EXPECT_FALSE(net.connect(loopback(closed_port), 5000ms));
    // This attempt is expected to use up its whole limit, so the limit is kept short.
    EXPECT_FALSE(net.connect(full.local_endpoint(), 300ms));

    // Numeric hosts resolve without asking a name server.
    auto resolved = net.resolve("127.0.0.1", 443);
    ASSERT_TRUE(resolved.has_value());
    EXPECT_EQ(*resolved, std::vector<tcp::endpoint>{loopback(443)});
}

}  // namespace
}  // namespace corvane::app_test
