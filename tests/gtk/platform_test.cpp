// The GTK shell's platform services: the facts name the configured app id's folder under the
// user's configuration folder, and this platform's installer launcher refuses.
#include "shell/gtk/gtk_platform.h"

#include <gtest/gtest.h>

#include <glib.h>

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

TEST(GtkPlatform, InstallerLauncherRefusesBeforeAndAtLaunch) {
    GtkInstallerLauncher launcher;
    auto available = launcher.available();
    ASSERT_FALSE(available.has_value());
    EXPECT_EQ(available.error().message, "installing updates is not supported on this platform yet");
    auto launched = launcher.launch("/tmp/x.exe", "/P");
    ASSERT_FALSE(launched.has_value());
    EXPECT_EQ(launched.error(), available.error());
}

}  // namespace
