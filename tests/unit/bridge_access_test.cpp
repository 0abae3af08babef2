// The access rules: which window, page and command pass the grant table, and what a refused
// call sees.
#include "bridge/access.h"
#include "tests/unit/bridge_fixture.h"

#include <gtest/gtest.h>

#include <cctype>
#include <vector>

namespace corvane::bridge_test {
namespace {

// Pins down who may call a bridge command. The first tests take a glob matcher and a URL pattern
// parser alone, the next cross windows, pages and commands through is_allowed and compare the
// grant table's rows. The last test sends refused calls through the installed handler and checks
// that they left no trace in the shell or the chart counter. The host constant ties the expected
// addresses to the configured application host.
const std::string host(settings::app_host);

// The cast to unsigned char is needed because toupper is undefined for negative values, which a
// plain char can hold.
std::string upper(std::string text) {
    for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

TEST(BridgeGlob, StarMatchesAnyRunAndNothingElseIsSpecial) {
    struct Case {
        std::string_view pattern, text;
        bool matches;
    };
    // The pattern has to cover the whole text, so a*c fails on abcd. In *c against abcc the star
    // must take abc: a matcher that settled for the first c would have one left over and wrongly
    // fail.
    const std::vector<Case> cases = {
        {"main", "main", true},        {"main", "mainx", false},     {"main", "Main", false},
        {"main", "", false},           {"chart-*", "chart-", true},  {"chart-*", "chart-12", true},
        {"chart-*", "xchart-1", false}, {"chart-*", "chart", false}, {"*", "", true},
        {"", "", true},                {"", "x", false},             {"a*b*c", "aXbYc", true},
        {"a*c", "abcd", false},        {"*c", "abcc", true},         {"a*b", "ab", true},
        {"a?c", "abc", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.pattern) + " ~ " + std::string(c.text));
        EXPECT_EQ(bridge::glob_matches(c.pattern, c.text), c.matches);
    }
}

TEST(BridgeUrlPattern, OnlyTheWrittenSubsetParses) {
    // The last text shows that neither https nor a trailing star is required, only a scheme, a
    // host and a path.
    for (std::string_view text : {"https://h.example/*", "https://h.example:8443/a/*", "x://h/"}) {
        SCOPED_TRACE(text);
        EXPECT_TRUE(bridge::UrlPattern::parse(text).has_value());
    }
    // Named groups, regular expressions, modifiers, user info, query or fragment parts and
    // text without a scheme or path would mean more than this matcher knows.
    for (std::string_view text :
         {"https://h.example/:id", "https://h.example/(a|b)", "https://h.example/a?", "https://h.example/a+",
          "https://{a,b}.example/*", "https://u@h.example/*", "https://h.example/*#x",
          "https://h.example:port/*", "https://h.example", "h.example/*", "://h.example/*",
          "https:///*"}) {
        SCOPED_TRACE(text);
        EXPECT_FALSE(bridge::UrlPattern::parse(text).has_value());
    }
}

TEST(BridgeUrlPattern, AnExplicitPortInThePatternIsThePortRequired) {
    const auto pattern = bridge::UrlPattern::parse("https://h.example:8443/*");
    ASSERT_TRUE(pattern);
    EXPECT_TRUE(pattern->matches(*url::parse("https://h.example:8443/x")));
    // With no port written, https means 443, which is not the 8443 the pattern asks for.
    EXPECT_FALSE(pattern->matches(*url::parse("https://h.example/x")));
    EXPECT_FALSE(pattern->matches(*url::parse("https://h.example:8444/x")));
}

// Every combination of window, page and command: a call passes exactly when all three do.
TEST(BridgeAccess, GrantTableAsATable) {
    struct Label {
        std::string label;
        bool granted;
    };
    // The label chart- passes because the star also matches nothing. The refused ones cover a
    // longer name, a different case, text before the prefix and no label.
    const std::vector<Label> labels = {
        {"main", true},   {"chart-7", true},  {"chart-", true},  {"chart-123456", true},
        {"settings", false}, {"mainx", false}, {"Main", false},  {"xchart-1", false},
        {"", false},
    };
    struct Page {
        std::string name;
        shell::CallingPage page;
        bool granted;
    };
    // The asset origin row and the last row carry the same address and differ only in the local
    // flag, so it is the flag and not the address text that grants access. The remote rows have to
    // match in scheme, host and port together; the path, query and fragment are free.
    const std::vector<Page> pages = {
        {"terminal page", app_page(), true},
        {"query and fragment", app_page("/chart?s=BTC#1h"), true},
        {"origin only", remote("https://" + host), true},
        {":443 written out", remote("https://" + host + ":443/terminal"), true},
        {"capitals", remote("HTTPS://" + upper(host) + "/x"), true},
        // User info does not change a page's origin, and the pattern leaves it open.
        {"user name", remote("https://user@" + host + "/terminal"), true},
        {"asset origin", local_page(), true},
        {"site host", remote("https://" + std::string(build::site_domain) + "/"), false},
        {"www site host", remote("https://www." + std::string(build::site_domain) + "/"), false},
        {"http", remote("http://" + host + "/terminal"), false},
        {":8443", remote("https://" + host + ":8443/terminal"), false},
        {"host as prefix", remote("https://" + host + ".evil.example/"), false},
        {"subdomain", remote("https://a." + host + "/"), false},
        {"wss", remote("wss://" + host + "/"), false},
        {"opaque origin", remote("null"), false},
        {"empty", remote(""), false},
        {"asset address, not vouched local", remote("corvane-asset://localhost/index.html"), false},
    };
    struct Command {
        std::string name;
        bool granted;
    };
    // Names are compared exactly: a capital letter or a trailing space is enough to be refused.
    const std::vector<Command> commands = {
        {"notify", true},         {"open_chart", true},  {"sign_in_browser", true},
        {"toggle_fullscreen", true}, {"Notify", false},  {"notify ", false},
        {"plugin:window|title", false}, {"plugin:notification|notify", false}, {"", false},
    };
    // The loops make 9 x 17 x 9 = 1377 checks, of which 4 x 7 x 4 = 112 expect a pass. A new row
    // in one list is crossed with the other two without further work.
    for (const Label& l : labels) {
        for (const Page& p : pages) {
            for (const Command& c : commands) {
                SCOPED_TRACE("window '" + l.label + "', " + p.name + ", command '" + c.name + "'");
                EXPECT_EQ(bridge::is_allowed(c.name, l.label, p.page),
                          l.granted && p.granted && c.granted);
            }
        }
    }
}

TEST(BridgeAccess, TheTableHoldsTheFourAllowPermissionsOnly) {
    std::vector<std::pair<std::string, std::string>> rows;
    for (const bridge::Grant& g : bridge::grant_table()) {
        rows.emplace_back(g.command, g.permission);
        EXPECT_EQ(g.window_labels, (std::vector<std::string>{"main", "chart-*"}));
        EXPECT_TRUE(g.local_origin);
        EXPECT_EQ(g.remote_pages.size(), 1u);
    }
    // Vectors compare in order, so moving a row fails this test as well as adding or dropping one.
    // A newly granted command needs a row here and a granted entry in the command list of the test
    // above.
    EXPECT_EQ(rows, (std::vector<std::pair<std::string, std::string>>{
                        {"notify", "allow-notify"},
                        {"open_chart", "allow-open-chart"},
                        {"sign_in_browser", "allow-sign-in-browser"},
                        {"toggle_fullscreen", "allow-toggle-fullscreen"},
                    }));
}

using BridgeRefusal = BridgeTest;

// A refused call is answered with the ACL text before its arguments are read or anything is
// done, whatever it carries.
TEST_F(BridgeRefusal, RefusedCallsGetTheAclTextAndChangeNothing) {
    // Both windows exist, so a refusal for settings comes from its label and not from a missing
    // window.
    ASSERT_TRUE(shell.build({.label = "main", .start_url = "https://" + host + "/terminal"}));
    ASSERT_TRUE(shell.build({.label = "settings", .start_url = "https://" + host + "/terminal"}));
    // Copied after the windows are built, so whatever building them logs is on both sides of the
    // final comparison.
    const auto before = shell.log();
    struct Case {
        std::string label;
        shell::CallingPage page;
        std::string command;
        nlohmann::json args;
    };
    const nlohmann::json note = {{"title", "t"}, {"body", "b"}};
    // Apart from the last row, the arguments would be acceptable from a granted caller, which
    // leaves the access check as the reason for each refusal. The rows vary the page, the window
    // label and the command name in turn.
    const std::vector<Case> cases = {
        {"main", remote("https://" + std::string(build::site_domain) + "/"), "notify", note},
        {"main", remote("http://" + host + "/"), "open_chart", {{"url", "https://" + host + "/c"}}},
        {"main", remote("https://" + host + ":8443/"), "toggle_fullscreen", nlohmann::json::object()},
        {"settings", app_page(), "toggle_fullscreen", nlohmann::json::object()},
        {"settings", local_page(), "notify", note},
        {"main", remote("null"), "sign_in_browser", nlohmann::json::object()},
        {"main", app_page(), "Notify", note},
        {"main", app_page(), "plugin:window|title", nlohmann::json::object()},
        // Arguments that would be rejected are never looked at.
        {"main", remote("null"), "notify", {{"title", nullptr}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label + " " + c.page.url + " " + c.command);
        // A refusal still has to be answered: the fixture's call fails the test if no answer
        // comes.
        const auto answer = call(c.label, c.page, c.command, c.args);
        EXPECT_FALSE(answer.ok);
        EXPECT_EQ(answer.value, "Command " + c.command + " not allowed by ACL");
    }
    EXPECT_EQ(shell.log(), before);
    EXPECT_TRUE(shell.notifications().empty());
    // The open_chart row asks for an address on the application host, so a call that slipped
    // through would have taken a number here.
    EXPECT_EQ(chart_counter.taken(), 0u);
}

}  // namespace
}  // namespace corvane::bridge_test
