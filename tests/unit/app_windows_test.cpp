// The shared window builder and the chart windows: every window gets the same options and
// rules, and chart numbers are taken once each, even by concurrent opens and failed builds.
#include "app/chart_windows.h"
#include "app/page_script.h"
#include "app/window_builder.h"
#include "tests/unit/app_fixture.h"

#include <set>
#include <thread>

namespace corvane::app_test {
namespace {

// Builds windows directly and through charts.open in one test shell, then checks their options,
// navigation rules and labels there. A chart's number is drawn before its window is built, so a
// failed build uses it up and a closed window does not give it back. The tests can expect
// numbering from chart-1 because gtest makes a new fixture for each of them.
TEST_F(AppTest, EveryWindowGetsTheSameOptionsAndRules) {
    ASSERT_TRUE(builder.build("main", *url::parse("HTTPS://" + app_host() + ":443/terminal"))
                    .has_value());
    auto chart = charts.open(*url::parse(on_app("/chart")));
    ASSERT_TRUE(chart.has_value());
    for (const std::string label : {"main", "chart-1"}) {
        SCOPED_TRACE(label);
        const auto w = shell.window(label);
        ASSERT_TRUE(w.has_value());
        EXPECT_EQ(w->options.label, label);
        EXPECT_EQ(w->options.title, "Corvane");
        EXPECT_EQ(w->options.inner_size, (shell::Size{1280, 800}));
        EXPECT_EQ(w->options.min_inner_size, (shell::Size{900, 600}));
        // Both windows must carry the script for the same configured host and version, whichever
        // way they were opened.
        EXPECT_EQ(w->options.startup_script, app::page_script(settings::app_host, settings::version));
        ASSERT_TRUE(w->options.on_new_window);
        ASSERT_TRUE(w->options.on_open_outside);
        // Covers the three verdicts: another https site is opened outside, a tel: address is
        // dropped, and the app's own host is allowed.
        EXPECT_EQ(shell.page_navigates(label, "https://other.example/"), shell::Navigation::open_outside);
        EXPECT_EQ(shell.page_navigates(label, "tel:+15550100"), shell::Navigation::drop);
        EXPECT_EQ(shell.page_navigates(label, on_app("/x")), shell::Navigation::allow);
    }
    // The start address is handed on in its parsed form.
    EXPECT_EQ(shell.window("main")->options.start_url, on_app());
    EXPECT_EQ(shell.window("chart-1")->options.start_url, on_app("/chart"));
}

TEST_F(AppTest, TheAppPageCheckAcceptsOnlyTheAppHost) {
    const std::string app = app_host();
    // The check sees parsed addresses, so ":443" passes because parsing removes the default https
    // port, while ":8443" remains and is refused.
    const std::pair<std::string, bool> cases[] = {
        {on_app("/chart?s=1#f"), true},
        {"https://" + app + ":443/", true},
        {"https://" + app + "./", false},                 // a trailing dot is another host text
        {"https://" + app + ":8443/", false},
        {"http://" + app + "/", false},
        {"https://user@" + app + "/", false},
        {"https://" + site(0) + "/", false},
        {"https://" + site(1) + "/", false},
        {"wss://" + app + "/", false},
    };
    for (const auto& [text, expected] : cases) {
        SCOPED_TRACE(text);
        auto parsed = url::parse(text);
        ASSERT_TRUE(parsed.has_value());
        EXPECT_EQ(app::is_app_page(*parsed), expected);
    }
    // Capitals in the scheme and the host are lowered by parsing and pass.
    std::string shouted = app;
    // The cast to unsigned char is needed because toupper is undefined for negative values other
    // than EOF.
    for (char& c : shouted) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    EXPECT_TRUE(app::is_app_page(*url::parse("HTTPS://" + shouted + "/chart")));
}

TEST_F(AppTest, ConcurrentOpensGetDistinctNumbers) {
    constexpr int openers = 8;
    // Sized in advance so that each thread writes only its own element; that needs no lock as long
    // as the vector does not grow. The labels are read after all threads have joined.
    std::vector<std::string> labels(openers);
    std::vector<std::thread> threads;
    const auto start = *url::parse(on_app("/chart"));
    for (int i = 0; i < openers; ++i)
        threads.emplace_back([&, i] { labels[i] = charts.open(start).value_or("failed"); });
    for (auto& t : threads) t.join();
    std::set<std::string> expected;
    for (int i = 1; i <= openers; ++i) expected.insert("chart-" + std::to_string(i));
    // Which thread gets which number is open, so sets are compared. A repeated number or a
    // "failed" entry would leave one of chart-1 to chart-8 missing.
    EXPECT_EQ(std::set<std::string>(labels.begin(), labels.end()), expected);
    EXPECT_EQ(shell.labels().size(), static_cast<std::size_t>(openers));
}

TEST_F(AppTest, AFailedBuildStillUsesItsNumber) {
    const auto start = *url::parse(on_app("/chart"));
    EXPECT_EQ(charts.open(start), Expected<std::string>("chart-1"));
    // The failure is tied to a label, so this relies on 2 being the next number after chart-1.
    shell.fail_build("chart-2", "cannot create the web view");
    EXPECT_EQ(charts.open(start),
              Expected<std::string>(fail("cannot create the web view")));
    EXPECT_EQ(charts.open(start), Expected<std::string>("chart-3"));
    EXPECT_EQ(shell.labels(), (std::vector<std::string>{"chart-1", "chart-3"}));
    // Closing a chart window does not free its number.
    shell.user_closes("chart-3");
    EXPECT_EQ(charts.open(start), Expected<std::string>("chart-4"));
}

}  // namespace
}  // namespace corvane::app_test
