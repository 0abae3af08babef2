// The GTK shell's platform services: the facts name the configured app id's folder under the
// user's configuration folder, and this platform's installer launcher refuses.
#include "shell/gtk/gtk_platform.h"

#include <gtest/gtest.h>

#include <glib.h>
#include <glib/gstdio.h>

#include <optional>

namespace {

using corvane::gtk::GtkInstallerLauncher;
using corvane::gtk::GtkPlatform;

TEST(GtkPlatform, FactsNameTheAppIdsFolderAndTheLaunchArguments) {
    GtkPlatform platform("org.example.other", {"/opt/x/x", "--flag"});
    auto facts = platform.facts();
    ASSERT_TRUE(facts.has_value()) << facts.error().message;
    EXPECT_EQ(facts->os, "linux");
    EXPECT_FALSE(facts->installer_kind.has_value());
    EXPECT_FALSE(facts->system_root.has_value());
    EXPECT_EQ(facts->temp_dir, g_get_tmp_dir());
    EXPECT_EQ(facts->config_dir, std::string(g_get_user_config_dir()) + "/org.example.other");
    EXPECT_EQ(facts->launch_args, (std::vector<std::string>{"/opt/x/x", "--flag"}));
}

// Whether the program can update itself: the running executable's real path must be a line
// of dpkg's file list of the package, read as a file.
TEST(GtkPlatform, InstallerKindIsDebOnlyForTheExecutableThePackageInstalled) {
    char tmpl[] = "/tmp/corvane-dpkg-info-XXXXXX";
    ASSERT_NE(g_mkdtemp(tmpl), nullptr);
    const std::string dir = tmpl;
    auto write = [&](const std::string& name, const std::string& text) {
        ASSERT_TRUE(g_file_set_contents((dir + "/" + name).c_str(), text.c_str(), -1, nullptr));
    };
    write("corvane-desktop.list", "/.\n/usr\n/usr/bin\n/usr/bin/corvane\n/usr/share/doc/corvane-desktop\n");
    write("other:amd64.list", "/opt/other/bin/corvane\n");
    struct Case {
        const char* package;
        const char* executable;
        bool listed;
    } cases[] = {
        {"corvane-desktop", "/usr/bin/corvane", true},
        {"corvane-desktop", "/usr/bin/corvane2", false},     // a line only begins with it
        {"corvane-desktop", "/home/u/build/corvane", false}, // a build folder
        {"corvane-desktop", "", false},                      // the executable is unknown
        {"other", "/opt/other/bin/corvane", true},           // the multi-arch list name
        {"absent", "/usr/bin/corvane", false},               // no list at all
    };
    for (const auto& c : cases) {
        EXPECT_EQ(corvane::gtk::installed_by_package(dir, c.package, c.executable), c.listed) << c.executable;
        GtkPlatform platform("org.example.app", {"corvane"}, c.package, c.executable, dir);
        auto facts = platform.facts();
        ASSERT_TRUE(facts.has_value());
        EXPECT_EQ(facts->installer_kind, c.listed ? std::optional<std::string>("deb") : std::nullopt);
        // Not from the package: refused at once, without asking the bus.
        if (!c.listed) {
            GtkInstallerLauncher launcher(platform);
            std::optional<corvane::Expected<void>> probed;
            launcher.probe_package_service([&](corvane::Expected<void> r) { probed = r; });
            ASSERT_TRUE(probed.has_value());
            ASSERT_FALSE(probed->has_value());
            EXPECT_EQ(probed->error().message, corvane::gtk::no_installer_text);
        }
    }
    g_assert_true(g_remove((dir + "/corvane-desktop.list").c_str()) == 0);
    g_assert_true(g_remove((dir + "/other:amd64.list").c_str()) == 0);
    g_assert_true(g_rmdir(dir.c_str()) == 0);
}

TEST(GtkPlatform, NoInstallerProgramIsEverLaunched) {
    GtkPlatform platform("org.example.app", {"corvane"}, "corvane-desktop", "/usr/bin/corvane", "/nonexistent");
    GtkInstallerLauncher launcher(platform);
    auto available = launcher.available();
    ASSERT_FALSE(available.has_value());
    EXPECT_EQ(available.error().message, corvane::gtk::no_installer_text);
    auto launched = launcher.launch("/tmp/x.exe", "/P");
    ASSERT_FALSE(launched.has_value());
    EXPECT_EQ(launched.error(), available.error());
}

}  // namespace
