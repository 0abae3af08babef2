// Where a window may go: the navigation guard over the site and asset-origin checks, the
// external opening it falls back to, and the new-window rule.
#include "app/guard.h"
#include "app/window_builder.h"
#include "tests/unit/app_fixture.h"

#include <nlohmann/json.hpp>

#include <cctype>
#include <fstream>
#include <optional>

namespace corvane::app_test {
namespace {

std::string upper(std::string text) {
    for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

class GuardTest : public AppTest {
protected:
    GuardTest() {
        auto start = url::parse(on_app());
        EXPECT_TRUE(builder.build("main", *start).has_value());
    }
};

struct GuardCase {
    std::string url;
    bool allowed;
    std::optional<std::string> opened;   // what reaches the opener, if anything
};

TEST_F(GuardTest, AllowsOnlyTheSitesTheLocalOriginAndAboutBlank) {
    const std::string app = app_host();
    const GuardCase cases[] = {
        {on_app(), true, {}},
        {"https://" + site(0) + "/about", true, {}},
        {"https://" + site(1) + "/", true, {}},
        {"https://" + app + ":443/markets", true, {}},          // the default port drops away
        {"https://:secret@" + app + "/", true, {}},               // a password alone is not examined
        {"HTTPS://" + upper(app) + "/Terminal", true, {}},         // parsing lowers scheme and host
        {"https://other.example/page", false, "https://other.example/page"},
        {"HTTPS://Other.Example/", false, "https://other.example/"},
        {"https://" + app + ":8443/", false, "https://" + app + ":8443/"},
        {"http://" + app + "/terminal", false, "http://" + app + "/terminal"},
        {"https://user@" + app + "/", false, "https://user@" + app + "/"},
        {"https://" + app + ".evil.example/", false, "https://" + app + ".evil.example/"},
        {"https://" + app + "@evil.example/", false, "https://" + app + "@evil.example/"},
        {"https://evil.example/?u=https://" + app + "/", false,
         "https://evil.example/?u=https://" + app + "/"},
        {"mailto:desk@example.com", false, "mailto:desk@example.com"},
        {"tel:+15550100", false, {}},
        {"data:text/html,hello", false, {}},
        {"javascript:alert(1)", false, {}},
        {"file:///etc/passwd", false, {}},
        {"ftp://" + app + "/", false, {}},
        {"about:blank", true, {}},
        {"about:blank#x", false, {}},
        {"about:srcdoc", false, {}},
        {"not a url", false, {}},
        {"corvane-asset://localhost/index.html", true, {}},
        {"CORVANE-ASSET://localhost/fallback.js", true, {}},
        {"corvane-asset://elsewhere/index.html", false, {}},
        {"http://corvane-asset.localhost/index.html", true, {}},
        {"https://corvane-asset.localhost:8080/", true, {}},      // the port is not examined
        {"http://localhost/index.html", false, "http://localhost/index.html"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        const auto before = shell.window("main")->url;
        const auto opened_before = shell.opened().size();
        // Without the user's gesture the verdict is the same and nothing goes outside.
        EXPECT_EQ(shell.page_navigates("main", c.url, /*gesture=*/false) == shell::Navigation::allow, c.allowed);
        EXPECT_EQ(shell.opened().size(), opened_before);
        if (c.allowed) {
            EXPECT_EQ(shell.window("main")->url, c.url);
            continue;
        }
        const auto decision = shell.page_navigates("main", c.url);
        EXPECT_EQ(decision, c.opened ? shell::Navigation::open_outside : shell::Navigation::drop);
        EXPECT_EQ(shell.window("main")->url, before);
        const auto opened = shell.opened();
        if (c.opened) {
            ASSERT_EQ(opened.size(), opened_before + 1);
            EXPECT_EQ(opened.back(), *c.opened);
        } else {
            EXPECT_EQ(opened.size(), opened_before);
        }
    }
}

TEST(NavigationAllowed, FollowsTheFormsTheShellHas) {
    const shell::AssetOrigin scheme_only{"corvane-asset", "", "corvane-asset://localhost/index.html", {}};
    const shell::AssetOrigin http_only{"", "app.localhost", "http://app.localhost/index.html", {}};
    const shell::AssetOrigin neither{};
    struct Case {
        const shell::AssetOrigin* origin;
        std::string url;
        bool allowed;
    } const cases[] = {
        {&scheme_only, "corvane-asset://localhost/", true},
        {&scheme_only, "http://localhost/", false},
        {&scheme_only, "corvane-asset://localhost.evil/", false},
        // Without an http form, no http(s) address is the local origin, on no port.
        {&scheme_only, "http://corvane-asset.localhost/", false},
        {&scheme_only, "https://corvane-asset.localhost:8080/", false},
        {&scheme_only, "http://localhost:1234/", false},
        {&neither, "http://localhost/", false},
        {&neither, "corvane-asset://localhost/", false},
        {&neither, "x://", false},
        {&http_only, "http://app.localhost/index.html", true},
        {&http_only, "https://APP.localhost:9/", true},
        {&http_only, "http://app.localhost.evil.example/", false},
        {&http_only, "corvane-asset://localhost/", false},
        {&http_only, "ws://app.localhost/", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        EXPECT_EQ(app::navigation_verdict(c.url, *c.origin) == shell::Navigation::allow, c.allowed);
    }
}

// The verdict table the page's early click check is tested against too (link_guard_test.js),
// with the GTK shell's asset origin (the private scheme, no http form).
TEST(NavigationVerdict, FollowsTheSharedTable) {
    std::ifstream in(CORVANE_TESTDATA "/guard/navigations.json");
    const auto table = nlohmann::json::parse(in);
    const shell::AssetOrigin gtk_origin{"corvane-asset", "", "corvane-asset://localhost/index.html", {}};
    const auto sites = settings::site_hosts();
    const std::pair<std::string, std::string> hosts[] = {
        {"{app}", std::string(settings::app_host)}, {"{APP}", upper(std::string(settings::app_host))},
        {"{site0}", sites[0]}, {"{site1}", sites[1]}};
    ASSERT_GT(table["cases"].size(), 20u);
    for (const auto& c : table["cases"]) {
        std::string url = c[0].get<std::string>();
        for (const auto& [placeholder, host] : hosts)
            for (auto at = url.find(placeholder); at != std::string::npos; at = url.find(placeholder))
                url.replace(at, placeholder.size(), host);
        SCOPED_TRACE(url);
        const auto verdict = app::navigation_verdict(url, gtk_origin);
        const std::string name = verdict == shell::Navigation::allow          ? "allow"
                                 : verdict == shell::Navigation::open_outside ? "open_outside"
                                                                              : "drop";
        EXPECT_EQ(name, c[1].get<std::string>());
    }
}

TEST_F(GuardTest, AnOpenerFailureIsDroppedAndTheNavigationStaysCancelled) {
    shell.fail_opener("no handler");
    EXPECT_EQ(shell.page_navigates("main", "https://other.example/"), shell::Navigation::open_outside);
    EXPECT_EQ(shell.window("main")->url, on_app());
}

TEST_F(GuardTest, NewWindowRequestsBecomeChartWindowsOrOutsideOpenings) {
    // An app page becomes chart-1, built from a task: the handler returns before the build.
    shell.page_requests_new_window("main", on_app("/chart?s=BTC"));
    ASSERT_TRUE(shell.wait_until([&] { return shell.exists("chart-1"); }));
    EXPECT_EQ(shell.window("chart-1")->url, on_app("/chart?s=BTC"));
    EXPECT_TRUE(shell.opened().empty());

    // A site host is not an app page: the default browser gets it, and no window.
    shell.page_requests_new_window("main", "https://" + site(1) + "/news");
    EXPECT_EQ(shell.opened(), std::vector<std::string>{"https://" + site(1) + "/news"});
    // Other schemes and other ports on the app host follow the external opening's rules.
    shell.page_requests_new_window("main", "tel:+15550100");
    shell.page_requests_new_window("main", "https://" + app_host() + ":8443/x");
    EXPECT_EQ(shell.opened().size(), 2u);
    EXPECT_EQ(shell.opened().back(), "https://" + app_host() + ":8443/x");

    // Without the user's gesture nothing goes outside; an app page still becomes a chart
    // window (the program's own, not an outside opening).
    shell.page_requests_new_window("main", "https://" + site(1) + "/scripted", /*gesture=*/false);
    shell.page_requests_new_window("main", "mailto:desk@" + site(1), /*gesture=*/false);
    EXPECT_EQ(shell.opened().size(), 2u);
    EXPECT_EQ(app::new_window_rule(tasks, charts, "mailto:desk@" + site(1)), shell::Navigation::open_outside);
    EXPECT_EQ(app::new_window_rule(tasks, charts, "tel:+15550100"), shell::Navigation::drop);

    // The chart window has the same rules: it opens chart-2 itself.
    shell.page_requests_new_window("chart-1", on_app("/chart?s=ETH"));
    ASSERT_TRUE(shell.wait_until([&] { return shell.exists("chart-2"); }));
    EXPECT_EQ(shell.labels(), (std::vector<std::string>{"chart-1", "chart-2", "main"}));
}

TEST(NewWindowRule, LeavesTheBuildToTheTaskRunner) {
    testing::TestShell shell;
    TaskRunner tasks{1, 1};
    app::ChartCounter chart_counter;
    const app::WindowBuilder builder(shell.windows(), shell.opener(), tasks, chart_counter);
    ASSERT_TRUE(builder.build("main", *url::parse(on_app())).has_value());

    // With the only task worker held, the rule must still return, and no window may exist yet.
    std::promise<void> release;
    auto released = release.get_future().share();
    tasks.spawn([released] { released.wait(); });
    shell.page_requests_new_window("main", on_app("/chart"));
    EXPECT_FALSE(shell.exists("chart-1"));
    release.set_value();
    EXPECT_TRUE(shell.wait_until([&] { return shell.exists("chart-1"); }));
    tasks.stop();
}

TEST_F(GuardTest, RevealRestoresShowsAndFocusesTheMainWindow) {
    shell.set_window_state("main", /*visible=*/false, /*minimized=*/true, /*focused=*/false);
    app::reveal_main_window(shell.windows());
    const auto main = shell.window("main");
    EXPECT_TRUE(main->visible);
    EXPECT_FALSE(main->minimized);
    EXPECT_TRUE(main->focused);
    const auto log = shell.log();
    ASSERT_GE(log.size(), 3u);
    EXPECT_EQ(std::vector<std::string>(log.end() - 3, log.end()),
              (std::vector<std::string>{"unminimize main", "show main", "focus main"}));
}

TEST(Reveal, WithoutAMainWindowDoesNothing) {
    testing::TestShell shell;
    TaskRunner tasks{1, 1};
    app::ChartCounter chart_counter;
    const app::WindowBuilder builder(shell.windows(), shell.opener(), tasks, chart_counter);
    ASSERT_TRUE(builder.build("chart-1", *url::parse(on_app())).has_value());
    shell.set_window_state("chart-1", false, true, false);
    const auto before = shell.log();
    app::reveal_main_window(shell.windows());
    EXPECT_EQ(shell.log(), before);
    EXPECT_FALSE(shell.window("chart-1")->visible);
}

}  // namespace
}  // namespace corvane::app_test
