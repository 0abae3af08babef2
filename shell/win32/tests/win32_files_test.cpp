// The program's files on Windows: reads, nested folders, and a replacement that leaves the old
// file whole when it fails.
#include "shell/win32/win32_files.h"

#include "shell/win32/tests/win32_test_support.h"

#include <gtest/gtest.h>

namespace corvane::win32 {
namespace {

using namespace testing;

// The names in a folder, "." and ".." left out.
std::vector<std::string> entries(const std::string& folder) {
    std::vector<std::string> names;
    WIN32_FIND_DATAW found;
    HANDLE search = FindFirstFileW(to_wide(folder + "\\*").value().c_str(), &found);
    if (search == INVALID_HANDLE_VALUE) return names;
    do {
        const std::wstring name = found.cFileName;
        if (name != L"." && name != L"..") names.push_back(to_utf8(name).value());
    } while (FindNextFileW(search, &found));
    FindClose(search);
    return names;
}

TEST(Win32Files, FolderReplaceAndRead) {
    Win32Files files;
    const std::string root = fresh_folder("corvane-files");
    // As the window-state store joins them: the configuration folder, "/", the file name.
    const std::string folder = root + "\\Roaming\\com.corvane.desktop";
    const std::string path = folder + "/.window-state.json";

    constexpr std::size_t limit = 1 << 20;
    EXPECT_FALSE(files.read(path, limit));
    EXPECT_FALSE(files.replace(path, "{}")) << "the folder does not exist yet";
    ASSERT_TRUE(files.make_folder(folder));
    ASSERT_TRUE(files.make_folder(folder + "\\")) << "an existing folder is success";

    ASSERT_TRUE(files.replace(path, "{\n  \"main\": {}\n}"));
    EXPECT_EQ(files.read(path, limit).value_or("(unreadable)"), "{\n  \"main\": {}\n}");
    ASSERT_TRUE(files.replace(path, std::string(100000, 'x') + "\xd9\x85"));
    EXPECT_EQ(files.read(path, limit).value_or("(unreadable)"), std::string(100000, 'x') + "\xd9\x85");
    EXPECT_FALSE(files.read(path, 100001)) << "one byte above the limit";
    EXPECT_FALSE(files.read("NUL", limit)) << "a device is not a file";
    ASSERT_TRUE(files.replace(path, ""));
    EXPECT_EQ(files.read(path, limit).value_or("(unreadable)"), "");
    EXPECT_EQ(entries(folder), std::vector<std::string>{".window-state.json"}) << "no partial file stays behind";

    EXPECT_FALSE(files.make_folder(path)) << "a file holds the name";
}

// Another program holding the file open (without leave to delete it) makes the rename fail.
TEST(Win32Files, FailedReplaceLeavesTheOldFileWhole) {
    Win32Files files;
    const std::string folder = fresh_folder("corvane-files-held");
    const std::string path = folder + "\\.window-state.json";
    ASSERT_TRUE(files.replace(path, "old"));
    HANDLE held = CreateFileW(to_wide(path).value().c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(held, INVALID_HANDLE_VALUE);
    auto replaced = files.replace(path, "new");
    CloseHandle(held);
    EXPECT_FALSE(replaced);
    EXPECT_EQ(files.read(path, 1 << 20).value_or("(unreadable)"), "old");
    EXPECT_EQ(entries(folder), std::vector<std::string>{".window-state.json"}) << "no partial file stays behind";
}

}  // namespace
}  // namespace corvane::win32
