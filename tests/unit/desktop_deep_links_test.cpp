// Deep links: recognition in a command line, the current links and the notification, routing
// all-or-nothing, redaction for debug lines, and the wiring through start-up (a launch link and
// a later launch's link reach the sign-in completion).
#include "program/startup.h"
#include "desktop/deep_links.h"
#include "signin/sign_in.h"
#include "tests/unit/app_fixture.h"

#include <future>

namespace corvane::app_test {
namespace {

using namespace std::chrono_literals;
using desktop::recognise;

TEST(DeepLinks, RecognitionTable) {
    struct Case {
        std::string name;
        std::vector<std::string> args;
        std::optional<std::string> link;   // the recognised link's href
    };
    const std::vector<Case> cases = {
        {"no argument", {"/usr/bin/corvane"}, std::nullopt},
        {"nothing at all", {}, std::nullopt},
        {"two arguments", {"/usr/bin/corvane", "corvane://auth?code=x", "--x"}, std::nullopt},
        {"an https URL", {"corvane", "https://auth/?code=x"}, std::nullopt},
        {"not a URL", {"corvane", "auth?code=x"}, std::nullopt},
        {"scheme in capitals", {"corvane", "CORVANE://auth?code=x"}, "corvane://auth?code=x"},
        {"host AUTH kept as written", {"corvane", "corvane://AUTH?x"}, "corvane://AUTH?x"},
        {"spaces, ; and quotes", {"corvane", "corvane://auth?a=b c;\"d'"},
         "corvane://auth?a=b%20c;%22d'"},
        {"a corvane scheme prefix", {"corvane", "corvanex://auth"}, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto link = recognise(c.args);
        ASSERT_EQ(link.has_value(), c.link.has_value());
        if (link) {
            EXPECT_EQ(link->href(), *c.link);
        }
    }
}

TEST(DeepLinks, ARecognisedLinkBecomesTheCurrentLinksAndIsAnnounced) {
    desktop::DeepLinks links({"corvane", "corvane://auth?n=1"});
    ASSERT_TRUE(links.current());
    EXPECT_EQ(links.current()->at(0).href(), "corvane://auth?n=1");

    std::vector<std::pair<std::string, std::string>> heard;
    links.listen([&](std::string_view event, const std::vector<url::Url>& announced) {
        std::string hrefs;
        for (const url::Url& link : announced) {
            hrefs += '[';
            hrefs += link.href();
            hrefs += ']';
        }
        heard.emplace_back(std::string(event), hrefs);
    });
    links.handle_args({"corvane"});                                   // no link: nothing
    links.handle_args({"corvane", "https://x.example/"});             // another scheme
    links.handle_args({"corvane", "corvane://auth?n=2\"", "extra"});  // two arguments
    EXPECT_TRUE(heard.empty());
    EXPECT_EQ(links.current()->at(0).href(), "corvane://auth?n=1");

    links.handle_args({"corvane", "corvane://auth?n=2\""});
    ASSERT_EQ(heard.size(), 1u);
    EXPECT_EQ(heard[0].first, "deep-link://new-url");
    EXPECT_EQ(heard[0].second, "[corvane://auth?n=2%22]");
    ASSERT_EQ(links.current()->size(), 1u);
    EXPECT_EQ(links.current()->at(0).href(), "corvane://auth?n=2%22");

    EXPECT_FALSE(desktop::DeepLinks({"corvane"}).current().has_value());
}

TEST(DeepLinks, RedactedHidesCodeAndStateValues) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"corvane://auth?code=abc&state=def&n=3",
         "corvane://auth?code=[redacted]&state=[redacted]&n=3"},
        {"corvane://auth?n=3&code=&code=x", "corvane://auth?n=3&code=[redacted]&code=[redacted]"},
        {"corvane://auth?codes=1&code", "corvane://auth?codes=1&code"},
        // Names as the completion reads them, decoded: "%63ode" is the code; "co+de" is not.
        {"corvane://auth?%63ode=abc&st%61te=def", "corvane://auth?%63ode=[redacted]&st%61te=[redacted]"},
        {"corvane://auth?%63%6F%64%65=abc&STATE=def", "corvane://auth?%63%6F%64%65=[redacted]&STATE=def"},
        {"corvane://auth?co+de=abc&code%20=def", "corvane://auth?co+de=abc&code%20=def"},
        {"corvane://auth/p#secret", "corvane://auth/p#[fragment]"},
        {"corvane://auth", "corvane://auth"},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(desktop::redacted(*url::parse(in)), out);
}

// Start-up wires the service: the launch's own link is completed during setup, and a later
// launch's link is routed to the completion before the main window comes forward.
class DeepLinkStartup : public ::testing::Test {
protected:
    ~DeepLinkStartup() override {
        if (result.valid()) {
            shell.exit(0);
            result.wait();
        }
    }
    void start(std::vector<std::string> args) {
        auto facts = *shell.platform().facts();
        facts.launch_args = std::move(args);
        shell.set_facts(facts);
        auto options = app::default_startup();
        options.slots.start_update_flow = nullptr;
        options.probe_net.resolve = [](std::string_view, std::uint16_t)
            -> Expected<std::vector<asio::ip::tcp::endpoint>> {
            return std::vector<asio::ip::tcp::endpoint>{asio::ip::tcp::endpoint(asio::ip::make_address("127.0.0.1"), 443)};
        };
        options.probe_net.connect = [](const asio::ip::tcp::endpoint&, std::chrono::milliseconds) {
            return true;
        };
        result = std::async(std::launch::async, [this, options] { return app::run(shell, options); });
        ASSERT_TRUE(shell.wait_until([&] {
            const auto log = shell.log();
            return std::find(log.begin(), log.end(), "setup done") != log.end();
        }));
    }
    std::size_t count(const std::string& entry) {
        const auto log = shell.log();
        return static_cast<std::size_t>(std::count(log.begin(), log.end(), entry));
    }

    testing::TestShell shell;
    std::future<int> result;
};

TEST_F(DeepLinkStartup, ALaunchLinkIsCompletedDuringSetupBeforeTheTray) {
    start({"/usr/bin/corvane", "corvane://auth?code=" + std::string(32, 'c') + "&state=" +
                                   std::string(32, 'S')});
    // No sign-in is pending in a fresh process: the only effect is the reveal.
    const auto log = shell.log();
    const auto focus = std::find(log.begin(), log.end(), "focus main");
    EXPECT_NE(focus, log.end());
    EXPECT_LT(focus, std::find(log.begin(), log.end(), "setup done"));
    EXPECT_EQ(count("evaluate main"), 0u);
}

TEST_F(DeepLinkStartup, ALaterLaunchsLinkCompletesThePendingSignIn) {
    start({"/usr/bin/corvane"});
    // The page asks for a sign-in; the browser would hand back a link with the same state.
    const auto answer = shell.call_bridge("main", shell::CallingPage{false, on_app()},
                                          "sign_in_browser", nlohmann::json::object());
    ASSERT_TRUE(answer && answer->ok);
    const auto login = url::parse(shell.opened().back());
    const std::string state = login->query()->substr(login->query()->rfind('=') + 1);
    const std::string link = "corvane://auth?code=" + std::string(32, 'c') + "&state=" + state;

    ASSERT_TRUE(shell.later_launch({{"/usr/bin/corvane", link}, "/", ""}).has_value());
    ASSERT_TRUE(shell.wait_until([&] { return count("evaluate main") == 1; }));
    // The same link again changes nothing but the reveal; so does a launch with two arguments.
    const auto focused = count("focus main");
    ASSERT_TRUE(shell.later_launch({{"/usr/bin/corvane", link}, "/", ""}).has_value());
    ASSERT_TRUE(shell.later_launch({{"/usr/bin/corvane", link, "x"}, "/", ""}).has_value());
    ASSERT_TRUE(shell.wait_until([&] { return count("focus main") >= focused + 2; }));
    EXPECT_EQ(count("evaluate main"), 1u);
}

}  // namespace
}  // namespace corvane::app_test
