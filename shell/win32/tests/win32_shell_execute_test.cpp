// The installer launcher and the opener through the real ShellExecuteW: the result table's
// text for a missing setup program, a setup program started with the update's parameters
// (split back by the system exactly as built), msiexec.exe from SYSTEMROOT for a package, and
// the opener's refusal of anything that is not a web or mail address.
#include "shell/win32/win32_shell_execute.h"

#include "shell/win32/tests/win32_test_support.h"
#include "base/utf8_path.h"
#include "update/installer.h"
#include "update/package.h"

#include <gtest/gtest.h>

#include <optional>
#include <utility>

namespace corvane::win32 {
namespace {

using namespace testing;

TEST(Win32ShellExecute, MissingSetupProgramGivesTheTextOfResult2) {
    const std::string folder = fresh_folder("corvane-missing");
    ShellExecuteLauncher launcher;
    ASSERT_TRUE(launcher.available());
    auto launched = launcher.launch(folder + "\\Corvane-0.2.0-installer.exe", "/P /UPDATE /R /ARGS");
    ASSERT_FALSE(launched);
    EXPECT_EQ(launched.error().message, "The system cannot find the file specified.");
    EXPECT_EQ(launched.error().message, shell::shell_execute_error(2));
}

// The core builds the package's paths from the UTF-8 temporary folder; this folder's name is
// Persian and holds a space, as a user's folder may (read through the narrow code page, as a
// plain std::string becomes a path on Windows, it named a missing file).
TEST(Win32ShellExecute, SetupProgramReceivesTheUpdateParameters) {
    const std::string folder = fresh_folder("corvane \xda\xa9\xd9\x88\xd8\xb1\xd9\x88\xd8\xa7\xd9\x86");
    const std::string setup = folder + "\\Corvane-0.2.0-installer.exe";
    ASSERT_TRUE(CopyFileW(to_wide(helper("record_args")).value().c_str(), to_wide(setup).value().c_str(), TRUE));

    update::SavedPackage package{path_from_utf8(folder), path_from_utf8(setup), update::PackageKind::setup_program};
    update::InstallerOptions options;
    options.launch_args = {"C:\\Apps\\corvane.exe", "corvane://auth?x=1", "a b", "say \"hi\"", "tail\\"};
    const auto command = update::installer_command(package, options, environment("SYSTEMROOT"));
    EXPECT_EQ(command.file, setup);

    ShellExecuteLauncher launcher;
    auto launched = launcher.launch(command.file, command.parameters);
    ASSERT_TRUE(launched) << launched.error().message;
    auto recorded = await_file(setup + ".args", std::chrono::seconds(30));
    ASSERT_TRUE(recorded) << "the setup program did not run";
    EXPECT_EQ(split(*recorded, '\n'), (std::vector<std::string>{"/P", "/UPDATE", "/R", "/ARGS", "corvane://auth?x=1",
                                                                 "a b", "say \"hi\"", "tail\\"}));
}

TEST(Win32ShellExecute, InstallerPackageRunsMsiexecFromSystemRoot) {
    const std::string folder = fresh_folder("corvane-msi");
    const std::string msi = folder + "\\Corvane-0.2.0-installer.msi";
    {
        const unsigned char header[] = {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1};
        HANDLE file = CreateFileW(to_wide(msi).value().c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr);
        ASSERT_NE(file, INVALID_HANDLE_VALUE);
        DWORD written = 0;
        WriteFile(file, header, sizeof header, &written, nullptr);
        CloseHandle(file);
    }
    const auto systemroot = environment("SYSTEMROOT");
    ASSERT_TRUE(systemroot) << "Windows sets SYSTEMROOT";
    update::SavedPackage package{path_from_utf8(folder), path_from_utf8(msi), update::PackageKind::installer_package};
    update::InstallerOptions options;
    options.launch_args = {"C:\\Apps\\corvane.exe"};
    const auto command = update::installer_command(package, options, systemroot);
    EXPECT_EQ(command.file, *systemroot + "\\System32\\msiexec.exe");
    EXPECT_NE(GetFileAttributesW(to_wide(command.file).value().c_str()), INVALID_FILE_ATTRIBUTES)
        << "no system installer at " << command.file;
    EXPECT_EQ(command.parameters, "/i " + msi + " /passive /promptrestart AUTOLAUNCHAPP=True LAUNCHAPPARGS=\"\"");
}

TEST(Win32ShellExecute, OpenerHandsOnlyWebAndMailAddresses) {
    const struct {
        const char* address;
        bool opened;
    } cases[] = {
        {"https://www.corvane.example/help?q=1#top", true},
        {"http://corvane.example/", true},
        {"mailto:support@corvane.example?subject=hi", true},
        {"HTTPS://corvane.example/", true},
        {"C:\\Windows\\System32\\calc.exe", false},
        {"calc", false},
        {"\\\\server\\share\\setup.exe", false},
        {"file:///C:/Windows/System32/calc.exe", false},
        {"javascript:alert(1)", false},
        {"ms-settings:", false},
        {"https:calc.exe", false},
        {"https:///calc.exe", false},
        {"https://corvane.example/a b", false},
        {"https://corvane.example/\t", false},
        {"mailto:", false},
        {"https://corvane.example/\xd9\x85", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.address);
        EXPECT_EQ(openable_address(c.address), c.opened);
    }
    std::optional<Expected<void>> refused;
    ShellExecuteOpener().open("C:\\Windows\\System32\\calc.exe",
                              [&](Expected<void> answer) { refused = std::move(answer); });
    ASSERT_TRUE(refused.has_value()) << "no answer before open() returned";
    ASSERT_FALSE(*refused);
    EXPECT_EQ(refused->error().message, "only http, https and mailto addresses are opened");
}

// The opener reaches the system's handler for the address: a stand-in mail program
// registered in this throwaway prefix receives the address as its one argument.
TEST(Win32ShellExecute, OpenerStartsTheRegisteredHandler) {
    const std::string folder = fresh_folder("corvane-mailer");
    const std::string mailer = folder + "\\mailer.exe";
    ASSERT_TRUE(CopyFileW(to_wide(helper("record_args")).value().c_str(), to_wide(mailer).value().c_str(), TRUE));
    for (const char* root : {"HKCU\\Software\\Classes\\mailto", "HKLM\\Software\\Classes\\mailto"}) {
        ASSERT_EQ(run({"reg.exe", "add", std::string(root) + "\\shell\\open\\command", "/ve", "/d",
                       "\"" + mailer + "\" \"%1\"", "/f"}),
                  0u);
        run({"reg.exe", "delete", std::string(root) + "\\shell\\open\\ddeexec", "/f"});
    }
    const std::string address = "mailto:support@corvane.example?subject=hi";
    std::optional<Expected<void>> opened;
    ShellExecuteOpener().open(address, [&](Expected<void> answer) { opened = std::move(answer); });
    ASSERT_TRUE(opened.has_value()) << "no answer before open() returned";
    ASSERT_TRUE(*opened) << opened->error().message;
    auto recorded = await_file(mailer + ".args", std::chrono::seconds(30));
    ASSERT_TRUE(recorded) << "the registered handler did not run";
    EXPECT_EQ(*recorded, address);
}

}  // namespace
}  // namespace corvane::win32
