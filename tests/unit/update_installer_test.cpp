// Installer command lines as pure functions: both quoting rules, the setup-program and
// Windows Installer argument lists for every mode and msiexec's path.
#include "update/installer.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>

namespace {

using namespace corvane::update;

// Quotes are added around an empty argument, one with a space or tab, and the deep link, but not
// for a quote character alone. Backslashes matter just before a quote: one before an inner quote
// becomes three (itself doubled, plus the escape), and one before the closing quote becomes two.
TEST(UpdateInstaller, SetupArgumentQuoting) {
    struct Case {
        const char* arg;
        const char* quoted;
    } table[] = {
        {"plain", "plain"},
        {"corvane://auth?x=1", "\"corvane://auth?x=1\""},
        {"", "\"\""},
        {"two words", "\"two words\""},
        {"tab\there", "\"tab\there\""},
        {"a\"b", "a\\\"b"},
        {"a\\\"b", "a\\\\\\\"b"},           // a\"b -> a\\\"b
        {"C:\\dir\\", "C:\\dir\\"},           // no quotes needed: trailing backslashes stay
        {"C:\\my dir\\", "\"C:\\my dir\\\\\""}, // enclosed: trailing backslash doubled
        {"a\\b c", "\"a\\b c\""},             // backslashes not before a quote stay single
        {"say \"hi\"", "\"say \\\"hi\\\"\""},
    };
    for (const auto& c : table) {
        SCOPED_TRACE(c.arg);
        EXPECT_EQ(quote_setup_argument(c.arg), c.quoted);
    }
}

// These arguments end up inside the quoted LAUNCHAPPARGS value, so an enclosing quote is written
// as two and a quote within as four: a"b becomes ""a""""b"". When an argument starts with a dash
// and has an equals sign, just the part after the first one is enclosed; x=y z has no dash and is
// enclosed whole.
TEST(UpdateInstaller, InstallerPropertyArgumentQuoting) {
    struct Case {
        const char* arg;
        const char* quoted;
    } table[] = {
        {"plain", "plain"},
        {"corvane://auth?x=1", "corvane://auth?x=1"},
        {"", "\"\"\"\""},
        {"two words", "\"\"two words\"\""},
        {"a\"b", "\"\"a\"\"\"\"b\"\""},
        {"--flag=some value", "--flag=\"\"some value\"\""},
        {"-k=a\"b", "-k=\"\"a\"\"\"\"b\"\""},
        {"-k=a=b c", "-k=\"\"a=b c\"\""},
        {"-k no equals", "\"\"-k no equals\"\""},
        {"x=y z", "\"\"x=y z\"\""},
    };
    for (const auto& c : table) {
        SCOPED_TRACE(c.arg);
        EXPECT_EQ(quote_installer_property_argument(c.arg), c.quoted);
    }
}

TEST(UpdateInstaller, SetupProgramCommandLines) {
    // The first launch argument is the program itself and is left out, so this list gives a bare
    // /ARGS. Its path has a space, which would show in the result if it slipped through.
    const std::vector<std::string> none = {"C:\\Program Files\\Corvane\\corvane.exe"};
    const std::vector<std::string> deep_link = {"corvane.exe", "corvane://auth?x=1"};
    struct Case {
        const char* why;
        InstallMode mode;
        // Without a relaunch, /R, /ARGS and the launch arguments all disappear, even when a deep
        // link was given.
        bool relaunch;
        std::vector<std::string> launch;
        std::vector<std::string> extra;
        const char* params;
    } table[] = {
        {"this program's configuration", InstallMode::passive, true, none, {}, "/P /UPDATE /R /ARGS"},
        {"a deep link is quoted", InstallMode::passive, true, deep_link, {},
         "/P /UPDATE /R /ARGS \"corvane://auth?x=1\""},
        {"quiet", InstallMode::quiet, true, none, {}, "/S /UPDATE /R /ARGS"},
        {"basicUi relaunches without /R", InstallMode::basic_ui, true, none, {}, "/UPDATE /ARGS"},
        {"no relaunch", InstallMode::passive, false, deep_link, {"/D=x"}, "/P /UPDATE /D=x"},
        {"extra arguments last, unchanged", InstallMode::passive, true, {"p", "a b", "c"},
         {"/NCRC", "x y"}, "/P /UPDATE /R /ARGS \"a b\" c /NCRC x y"},
    };
    for (const auto& c : table) {
        SCOPED_TRACE(c.why);
        InstallerOptions options{c.mode, c.relaunch, c.launch, c.extra};
        // Launch arguments are quoted but extra ones are joined as they are: "a b" gains quotes in
        // the last row, while "x y" stays bare.
        EXPECT_EQ(join_arguments(setup_program_arguments(options)), c.params);
        SavedPackage saved{"/tmp/f", "/tmp/f/setup.exe", PackageKind::setup_program};
        auto command = installer_command(saved, options, "C:\\Windows");
        // The saved program is launched directly, so the Windows folder passed above leaves no
        // trace in the command.
        EXPECT_EQ(command.file, "/tmp/f/setup.exe");
        EXPECT_EQ(command.parameters, c.params);
    }
}

// Extra arguments stand before the AUTOLAUNCHAPP and LAUNCHAPPARGS properties here, unlike the
// setup command line, where they come last. Without a relaunch both properties are absent.
TEST(UpdateInstaller, WindowsInstallerCommandLines) {
    const std::vector<std::string> none = {"corvane.exe"};
    struct Case {
        const char* why;
        InstallMode mode;
        bool relaunch;
        std::vector<std::string> launch;
        std::vector<std::string> extra;
        const char* path;
        const char* params;
    } table[] = {
        {"passive", InstallMode::passive, true, none, {}, "C:\\T\\x.msi",
         "/i C:\\T\\x.msi /passive /promptrestart AUTOLAUNCHAPP=True LAUNCHAPPARGS=\"\""},
        {"quiet", InstallMode::quiet, true, none, {}, "C:\\T\\x.msi",
         "/i C:\\T\\x.msi /quiet /promptrestart AUTOLAUNCHAPP=True LAUNCHAPPARGS=\"\""},
        {"basicUi", InstallMode::basic_ui, true, none, {}, "C:\\T\\x.msi",
         "/i C:\\T\\x.msi /qb+ /promptrestart AUTOLAUNCHAPP=True LAUNCHAPPARGS=\"\""},
        {"no relaunch, extra arguments", InstallMode::passive, false, none, {"REBOOT=ReallySuppress"},
         "C:\\T\\x.msi", "/i C:\\T\\x.msi /passive /promptrestart REBOOT=ReallySuppress"},
        {"a path with a space is quoted", InstallMode::passive, false, none, {},
         "C:\\Users\\Ana Lee\\AppData\\Local\\Temp\\x.msi",
         "/i \"C:\\Users\\Ana Lee\\AppData\\Local\\Temp\\x.msi\" /passive /promptrestart"},
        {"launch arguments in the property", InstallMode::passive, true,
         {"corvane.exe", "corvane://auth?x=1", "two words", ""}, {"A=1"}, "C:\\T\\x.msi",
         "/i C:\\T\\x.msi /passive /promptrestart A=1 AUTOLAUNCHAPP=True "
         "LAUNCHAPPARGS=\"corvane://auth?x=1 \"\"two words\"\" \"\"\"\"\""},
    };
    for (const auto& c : table) {
        SCOPED_TRACE(c.why);
        InstallerOptions options{c.mode, c.relaunch, c.launch, c.extra};
        // The package path follows its own rule, with ordinary single quotes around it if it has a
        // space, because it stands outside the property value.
        EXPECT_EQ(join_arguments(installer_package_arguments(options, c.path)), c.params);
        SavedPackage saved{"/tmp/f", c.path, PackageKind::installer_package};
        auto command = installer_command(saved, options, "C:\\Windows");
        // The launched file is msiexec under the given Windows folder; the package appears in the
        // parameters alone.
        EXPECT_EQ(command.file, "C:\\Windows\\System32\\msiexec.exe");
        EXPECT_EQ(command.parameters, c.params);
    }
    // With no Windows folder known, the bare name leaves finding the program to the system. The
    // second check shows that neither drive nor folder name is assumed.
    EXPECT_EQ(msiexec_path(std::nullopt), "msiexec.exe");
    EXPECT_EQ(msiexec_path("D:\\WINNT"), "D:\\WINNT\\System32\\msiexec.exe");
}

// Mode names match by exact case. An unknown spelling gives no value rather than a default, so the
// caller can tell a typing error from a choice.
TEST(UpdateInstaller, InstallModes) {
    EXPECT_EQ(parse_install_mode("passive"), InstallMode::passive);
    EXPECT_EQ(parse_install_mode("quiet"), InstallMode::quiet);
    EXPECT_EQ(parse_install_mode("basicUi"), InstallMode::basic_ui);
    EXPECT_FALSE(parse_install_mode("Passive").has_value());
    EXPECT_FALSE(parse_install_mode("basicui").has_value());
}

}  // namespace
