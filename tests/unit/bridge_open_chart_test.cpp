// open_chart: which addresses open a chart window, the labels they get, and what a failed
// build costs.
#include "tests/unit/bridge_fixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <set>
#include <thread>
#include <vector>

namespace corvane::bridge_test {
namespace {

using BridgeOpenChart = BridgeTest;
using nlohmann::json;

// Exercises open_chart from the page's side and follows what each outcome costs. The answer to a
// successful call is the new window's label, which the tests use to find the window in the shell.
// The chart counter and the shell's label list show the rest: a rejected address takes no number,
// while a failed build does. Each test gets a fresh fixture, so numbering starts again at chart-1.
const std::string host(settings::app_host);
const std::string site(build::site_domain);

// Used to write the host in capitals, which must still be recognised as the application host.
std::string upper(std::string text) {
    for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

TEST_F(BridgeOpenChart, RejectedAddressesOpenNothingAndUseNoNumber) {
    struct Case {
        std::string url, text;
    };
    // Text that does not parse as a full address gives bad_url; an address that parses but lies
    // elsewhere gives not_our_domain. Port 99999 is above 65535 and cannot parse, while 8443
    // parses and is then refused. User info is refused here, although a calling page may have it.
    const std::vector<Case> cases = {
        {"", "bad_url"},
        {"/path", "bad_url"},
        {"chart/1", "bad_url"},
        {"undefined", "bad_url"},
        {"//" + host + "/chart", "bad_url"},
        {"https://", "bad_url"},
        {"https://" + host + ":99999/", "bad_url"},
        {"https://" + host + ":8443/chart", "not_our_domain"},
        {"http://" + host + "/chart", "not_our_domain"},
        {"https://user@" + host + "/chart", "not_our_domain"},
        {"https://" + site + "/chart", "not_our_domain"},
        {"https://www." + site + "/chart", "not_our_domain"},
        {"https://" + host + ".evil.example/", "not_our_domain"},
        {"https://a." + host + "/", "not_our_domain"},
        {"wss://" + host + "/", "not_our_domain"},
        {"corvane-asset://localhost/index.html", "not_our_domain"},
        {"javascript:alert(1)", "not_our_domain"},
        {"file:///etc/passwd", "not_our_domain"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url);
        const auto answer = call("main", app_page(), "open_chart", {{"url", c.url}});
        EXPECT_FALSE(answer.ok);
        EXPECT_EQ(answer.value, c.text);
    }
    // Checked once after all the rows, so a single number taken or window opened by any of them
    // fails the test.
    EXPECT_EQ(chart_counter.taken(), 0u);
    EXPECT_TRUE(shell.labels().empty());
}

TEST_F(BridgeOpenChart, AcceptedAddressesOpenNumberedWindowsOnTheParsedAddress) {
    struct Case {
        std::string url, start;
    };
    // The window starts on the parsed form, not on the text the page sent. Scheme and host become
    // lower case while path, query and fragment keep theirs, the default port 443 is dropped,
    // /a/../b becomes /b, and outer spaces go.
    const std::vector<Case> cases = {
        {"https://" + host + "/chart/BTC", "https://" + host + "/chart/BTC"},
        // The same address again: no window is looked for or reused.
        {"https://" + host + "/chart/BTC", "https://" + host + "/chart/BTC"},
        {"HTTPS://" + upper(host) + "/Chart?S=1#Depth", "https://" + host + "/Chart?S=1#Depth"},
        {"https://" + host + ":443/a/../b", "https://" + host + "/b"},
        {"  https://" + host + "/trim  ", "https://" + host + "/trim"},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url);
        const std::string label = "chart-" + std::to_string(++n);
        // Odd calls come from main and even ones from chart-1, which the first call has opened, so
        // chart windows are shown to open further charts.
        const auto answer = call(n % 2 ? "main" : "chart-1", app_page(), "open_chart", {{"url", c.url}});
        EXPECT_TRUE(answer.ok);
        EXPECT_EQ(answer.value, label);
        const auto window = shell.window(label);
        // Stops the test here if the window is missing, as the lines below dereference it.
        ASSERT_TRUE(window);
        EXPECT_EQ(window->options.start_url, c.start);
        EXPECT_EQ(window->options.title, "Corvane");
        EXPECT_FALSE(window->options.startup_script.empty());
    }
}

TEST_F(BridgeOpenChart, ArgumentFaultsNameTheKeyAndTheCommand) {
    auto answer = call("main", app_page(), "open_chart", json::object());
    EXPECT_FALSE(answer.ok);
    EXPECT_EQ(answer.value,
              "invalid args `url` for command `open_chart`: command open_chart missing required key url");
    answer = call("main", app_page(), "open_chart", {{"url", nullptr}});
    EXPECT_FALSE(answer.ok);
    EXPECT_EQ(answer.value, "invalid args `url` for command `open_chart`: "
                            "[json.exception.type_error.302] type must be string, but is null");
    // Both faults are found before a number is taken, so the next good call would still get
    // chart-1.
    EXPECT_EQ(chart_counter.taken(), 0u);
}

TEST_F(BridgeOpenChart, AFailedBuildUsesANumberUp) {
    const json args = {{"url", "https://" + host + "/chart"}};
    EXPECT_EQ(call("main", app_page(), "open_chart", args).value, "chart-1");
    // The failure is set for chart-2, the label the next call will get. Its number is not handed
    // back, so the call after it gets chart-3 and the label list keeps a gap.
    shell.fail_build("chart-2", "cannot create the window");
    const auto failed = call("main", app_page(), "open_chart", args);
    EXPECT_FALSE(failed.ok);
    EXPECT_EQ(failed.value, "cannot create the window");
    EXPECT_EQ(call("main", app_page(), "open_chart", args).value, "chart-3");
    EXPECT_EQ(shell.labels(), (std::vector<std::string>{"chart-1", "chart-3"}));
}

TEST_F(BridgeOpenChart, ConcurrentCallsGetDistinctLabels) {
    constexpr int callers = 8, calls_each = 10;
    // Sized before the threads start and never resized; each thread appends only to its own inner
    // list, so no lock is needed.
    std::vector<std::vector<std::string>> labels(callers);
    std::vector<std::thread> threads;
    for (int t = 0; t < callers; ++t) {
        // The index t is captured by value because the loop changes it while earlier threads are
        // still running.
        threads.emplace_back([&, t] {
            for (int i = 0; i < calls_each; ++i) {
                auto answer = shell.call_bridge("main", app_page(), "open_chart",
                                                {{"url", "https://" + host + "/chart"}});
                // A missing or failed answer is stored as an empty string, which is not among the
                // expected labels and so fails the comparison below.
                labels[t].push_back(answer && answer->ok ? answer->value.get<std::string>() : "");
            }
        });
    }
    for (auto& thread : threads) thread.join();

    std::set<std::string> distinct;
    for (const auto& list : labels) distinct.insert(list.begin(), list.end());
    std::set<std::string> expected;
    // Eight callers with ten calls each must give exactly chart-1 to chart-80. A label handed out
    // twice would leave the set with fewer than 80 entries, so equality rules out both duplicates
    // and gaps.
    for (int i = 1; i <= callers * calls_each; ++i) expected.insert("chart-" + std::to_string(i));
    EXPECT_EQ(distinct, expected);
    const auto built = shell.labels();
    EXPECT_EQ(std::set<std::string>(built.begin(), built.end()), expected);
}

}  // namespace
}  // namespace corvane::bridge_test
