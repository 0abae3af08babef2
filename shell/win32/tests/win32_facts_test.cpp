// Platform facts in a real (Wine) Windows: the folders the system reports, the app id's
// configuration folder in the prefix's roaming application data, the window-state file.
#include "shell/win32/win32_facts.h"

#include "shell/win32/win32_text.h"

#include <gtest/gtest.h>
#include <windows.h>

namespace corvane::win32 {
namespace {

// Both sides of a path comparison go through this, because Windows paths may differ in letter case
// and still name the same folder.
std::string lower(std::string s) {
    // std::tolower is undefined for negative values other than EOF, so a byte above 127 in a path
    // must become unsigned first.
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// Wine's own export for the Unix path behind a Windows path; nothing on real Windows.
std::optional<std::string> unix_path(const std::string& path) {
    using Convert = char* (*)(const wchar_t*);
    // Looked up at run time, so the test still links and starts where kernel32 lacks the export;
    // the caller then gets nullopt.
    auto convert = reinterpret_cast<Convert>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "wine_get_unix_file_name")));
    if (!convert) return std::nullopt;
    char* unix = convert(to_wide(path).value().c_str());
    if (!unix) return std::nullopt;
    std::string out(unix);
    // The returned string lives on the process heap and belongs to the caller, so it is copied
    // into `out` before being freed here.
    HeapFree(GetProcessHeap(), 0, unix);
    return out;
}

TEST(Win32Facts, ConfigFolderIsTheAppIdInRoamingAppData) {
    const Win32Platform platform({.app_id = "com.corvane.desktop", .installer_kind = "nsis"});
    auto facts = platform.facts();
    ASSERT_TRUE(facts) << facts.error().message;
    // Two empty optionals compare equal, so this would also pass with SYSTEMROOT unset; the next
    // check rules that out.
    EXPECT_EQ(facts->system_root, environment("SYSTEMROOT"));
    EXPECT_TRUE(facts->system_root);
    EXPECT_EQ(facts->os, "windows");
    EXPECT_EQ(facts->arch, "x86_64");
    EXPECT_EQ(facts->installer_kind, "nsis");

    const auto appdata = environment("APPDATA");
    ASSERT_TRUE(appdata);
    EXPECT_EQ(lower(facts->config_dir), lower(*appdata + "\\com.corvane.desktop"));
    EXPECT_EQ(window_state_file(facts->config_dir), facts->config_dir + "\\.window-state.json");

    // Skipped when there is no Unix path to ask for. Unlike the comparison above, the checks
    // inside are case-sensitive.
    if (auto unix = unix_path(facts->config_dir)) {
        const auto prefix = environment("WINEPREFIX");
        ASSERT_TRUE(prefix);
        // Wine answers through the prefix's drive link (dosdevices/c:) or drive_c itself.
        EXPECT_TRUE(unix->starts_with(*prefix + "/dosdevices/c:/users/") ||
                    unix->starts_with(*prefix + "/drive_c/users/"))
            << *unix;
        EXPECT_TRUE(unix->ends_with("/AppData/Roaming/com.corvane.desktop")) << *unix;
    }
}

TEST(Win32Facts, TempFolderAndArguments) {
    auto facts = platform_facts({.app_id = "com.corvane.desktop"});
    ASSERT_TRUE(facts);
    // No installer kind was configured above, so none may be reported.
    EXPECT_FALSE(facts->installer_kind);
    const auto temp = environment("TEMP");
    ASSERT_TRUE(temp);
    std::string expected = *temp;
    // "C:\Temp\" loses its final backslash, but "C:\" has just three characters and keeps it,
    // since "C:" alone means the current folder on that drive.
    if (expected.size() > 3 && expected.back() == '\\') expected.pop_back();
    EXPECT_EQ(lower(facts->temp_dir), lower(expected));
    EXPECT_NE(GetFileAttributesW(to_wide(facts->temp_dir).value().c_str()), INVALID_FILE_ATTRIBUTES);

    ASSERT_FALSE(facts->launch_args.empty());
    EXPECT_TRUE(lower(facts->launch_args[0]).ends_with("corvane_win32_tests.exe")) << facts->launch_args[0];
    auto self = program_path();
    ASSERT_TRUE(self);
    EXPECT_TRUE(self->size() > 3 && (*self)[1] == ':') << *self;
}

TEST(Win32Facts, PathsAndNames) {
    EXPECT_EQ(without_extended_prefix(L"\\\\?\\C:\\Apps\\corvane.exe"), L"C:\\Apps\\corvane.exe");
    EXPECT_EQ(without_extended_prefix(L"\\\\?\\UNC\\server\\share\\corvane.exe"), L"\\\\server\\share\\corvane.exe");
    EXPECT_EQ(without_extended_prefix(L"C:\\Apps\\corvane.exe"), L"C:\\Apps\\corvane.exe");
    // A folder that already ends in a backslash must not get a second one.
    EXPECT_EQ(window_state_file("C:\\cfg\\"), "C:\\cfg\\.window-state.json");
    // Each of these is empty, refers to a folder itself or its parent, or holds a separator or
    // drive colon, so none can serve as a single folder name.
    for (const char* bad : {"", ".", "..", "a\\b", "a/b", "C:x"}) {
        SCOPED_TRACE(bad);
        EXPECT_FALSE(config_folder(bad));
    }
    EXPECT_FALSE(environment("CORVANE_SURELY_UNSET_VARIABLE"));
}

}  // namespace
}  // namespace corvane::win32
