// The shell's configuration as the program makes it, and the navigation rule a shell applies
// with whatever hosts it was given: the web-process guard only knows what this value carries.
#include "app/settings.h"
#include "app/shell_config.h"
#include "corvane/build_settings.h"
#include "shell/navigation_rule.h"
#include "tests/support/test_shell.h"

#include <gtest/gtest.h>

#include <new>
#include <string_view>

namespace {

using namespace corvane;

TEST(AppShellConfig, CarriesTheIdentityTheSiteHostsTheTrustAndTheIcon) {
    const shell::ShellConfig config = app::shell_config();
    EXPECT_EQ(config.app_id, "com.corvane.desktop");
    EXPECT_EQ(config.product_name, "Corvane");
    EXPECT_EQ(config.version, "0.1.0");
    const auto sites = settings::site_hosts();
    EXPECT_EQ(config.site_hosts, (std::vector<std::string>{build::app_host, sites[0], sites[1]}));
    EXPECT_EQ(config.trusted_certificate, build::test_certificate);
    if (config.trusted_certificate.empty()) {
        EXPECT_TRUE(config.trusted_certificate_hosts.empty());
    } else {
        EXPECT_EQ(config.trusted_certificate_hosts,
                  (std::vector<std::string>{build::app_host, sites[0], sites[1], build::api_host}));
    }
    ASSERT_EQ(config.icon_pngs.size(), 7u);
    for (auto png : config.icon_pngs) {
        ASSERT_GT(png.size(), 8u);
        EXPECT_EQ(std::string_view(reinterpret_cast<const char*>(png.data()), 8), "\x89PNG\r\n\x1a\n");
    }
    // The build chooses replacements at its composition point, never here.
    EXPECT_FALSE(config.installer_launcher);
    EXPECT_FALSE(config.first_load_finished);
}

TEST(ShellNavigationRule, DecidesWithTheHostsItIsGiven) {
    const std::vector<std::string> hosts = {"desk.example.net", "example.net"};
    const shell::AssetOrigin assets{"corvane-asset", "", "corvane-asset://localhost/index.html", {}};
    struct Case {
        std::string_view url;
        bool allowed;
    } const cases[] = {
        {"https://desk.example.net/terminal", true},
        {"https://EXAMPLE.net./", false},              // a trailing dot is another host
        {"https://example.net/", true},
        {"https://www.example.net/", false},           // only the hosts given
        {"https://desk.example.net:8443/", false},
        {"https://user@desk.example.net/", false},
        {"http://desk.example.net/", false},
        {"https://desk.example.net.evil.test/", false},
        {"https://evil.test/?https://desk.example.net/", false},
        {"corvane-asset://localhost/index.html", true},
        {"corvane-asset://LOCALHOST/index.html", false},
        {"about:blank", true},
        {"about:blank#x", false},
        {"", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        EXPECT_EQ(shell::navigation_allowed(c.url, {hosts, assets}), c.allowed);
    }
    // No hosts (e.g. a web process that was not given them): nothing remote passes.
    EXPECT_FALSE(shell::navigation_allowed("https://desk.example.net/", {{}, assets}));
}

// A shell decides through fail_closed: a decision that throws (out of memory while parsing, say)
// refuses the navigation instead of letting the address load.
TEST(ShellNavigationRule, AVerdictThatCannotBeReachedRefuses) {
    EXPECT_EQ(shell::fail_closed([]() -> shell::Navigation { throw std::bad_alloc(); }), shell::Navigation::drop);
    EXPECT_EQ(shell::fail_closed([]() -> shell::Navigation { throw 1; }), shell::Navigation::drop);
    EXPECT_EQ(shell::fail_closed([] { return shell::Navigation::open_outside; }), shell::Navigation::open_outside);
}

// The shell's policy is the value it was made with: the test shell, like the GTK shell, decides
// with its configuration's hosts, not with anything the window was given.
TEST(ShellNavigationRule, AShellDecidesWithTheHostsOfItsConfiguration) {
    shell::ShellConfig config = app::shell_config();
    config.site_hosts = {"desk.example.net"};
    corvane::testing::TestShell shell(config);
    shell::WindowOptions main;
    main.label = "main";
    main.start_url = "https://desk.example.net/";
    ASSERT_TRUE(shell.build(main).has_value());
    EXPECT_EQ(shell.page_navigates("main", "https://desk.example.net/x"), shell::Navigation::allow);
    ASSERT_TRUE(shell.navigate("main", "https://elsewhere.example/").has_value());
    EXPECT_EQ(shell.window("main")->url, "https://desk.example.net/x");   // refused, kept its page
    EXPECT_EQ(shell.page_navigates("main", "https://" + std::string(build::app_host) + "/"),
              shell::Navigation::open_outside);
    EXPECT_EQ(shell.page_navigates("main", shell.asset_origin().fallback_url), shell::Navigation::allow);
    EXPECT_EQ(shell.page_navigates("main", "javascript:alert(1)"), shell::Navigation::drop);
}

}  // namespace
