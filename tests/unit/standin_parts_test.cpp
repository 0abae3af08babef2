// The stand-in build's replacements chosen at its composition point: the recording installer
// launcher and the start-up benchmark's ready hook.
#include "tests/standin/ready_hook.h"
#include "tests/standin/recording_launcher.h"
#include "tests/support/update_fixtures.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>

namespace {

using corvane::standin::RecordingLauncher;

// The log sits in the test's own TempDir, so it starts out absent. The expected text fixes the
// format: path, one tab, arguments, one line per launch.
TEST(StandinParts, RecordingLauncherAppendsEachCommandAndRunsNothing) {
    corvane::testing::TempDir dir;
    const std::string log = (dir.path() / "launches.log").string();
    RecordingLauncher launcher(log);
    EXPECT_TRUE(launcher.available().has_value());
    ASSERT_TRUE(launcher.launch("/tmp/x.exe", "/P /UPDATE").has_value());
    // This command has backslashes, a space and quotes, and the log must show them as given, with
    // no escaping. The first line must survive this launch, which proves the log is appended to.
    ASSERT_TRUE(launcher.launch("C:\\Windows\\System32\\msiexec.exe", "/i \"a b.msi\"").has_value());
    std::ifstream in(log);
    std::string first, second, rest;
    std::getline(in, first);
    std::getline(in, second);
    EXPECT_EQ(first, "/tmp/x.exe\t/P /UPDATE");
    EXPECT_EQ(second, "C:\\Windows\\System32\\msiexec.exe\t/i \"a b.msi\"");
    EXPECT_FALSE(std::getline(in, rest));

    // A log that cannot be written is a failed launch, not a recorded one.
    RecordingLauncher nowhere((dir.path() / "missing" / "launches.log").string());
    // The test never creates the directory "missing", so the log file cannot be opened there.
    auto failed = nowhere.launch("/tmp/x.exe", "/P");
    ASSERT_FALSE(failed.has_value());
    EXPECT_NE(failed.error().message.find("could not record the installer in "), std::string::npos);
}

TEST(StandinParts, ReadyHookWritesTheClockOnceAndClosesTheDescriptor) {
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    ASSERT_EQ(setenv(corvane::standin::ready_fd_variable, std::to_string(fds[1]).c_str(), 1), 0);
    timespec before{};
    clock_gettime(CLOCK_MONOTONIC, &before);
    corvane::standin::report_ready();
    corvane::standin::report_ready();   // the first load only
    unsetenv(corvane::standin::ready_fd_variable);
    std::string text;
    char buffer[64];
    // A pipe reads as ended once its last write end is closed. The test never closes fds[1]
    // itself, so this loop would hang if the hook left it open.
    for (ssize_t n; (n = read(fds[0], buffer, sizeof buffer)) > 0;) text.append(buffer, n);  // ends: closed
    close(fds[0]);
    ASSERT_FALSE(text.empty());
    EXPECT_EQ(text.back(), '\n');
    EXPECT_EQ(text.find('\n'), text.size() - 1);
    const long long micros = std::stoll(text);
    // Both sides are microseconds on the monotonic clock: 12 s and 345678 ns give 12000345. The
    // division rounds down, so the bound stays valid for a report in the same microsecond.
    EXPECT_GE(micros, static_cast<long long>(before.tv_sec) * 1000000 + before.tv_nsec / 1000);
}

}  // namespace
