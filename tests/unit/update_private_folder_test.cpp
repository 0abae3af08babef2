// The private folder and the files saved in it, on any system: these tests use the C++ library
// alone, so the Windows cross build runs them under Wine too (shell/win32/tests). Names in
// Persian letters show that a path goes to the system as the UTF-8 it was given.
#include "update/package.h"

#include "base/utf8_path.h"

#include <gtest/gtest.h>

#include <fstream>
#include <random>
#include <sstream>

namespace {

namespace fs = std::filesystem;
using corvane::path_from_utf8;
using corvane::utf8_from_path;
using namespace corvane::update;

// A fresh folder below the system's temporary folder, its name in Persian letters; removed
// with everything in it.
class Scratch {
public:
    Scratch() {
        std::random_device random;
        for (int attempt = 0; attempt < 100 && path_.empty(); ++attempt) {
            fs::path candidate = fs::temp_directory_path() / path_from_utf8("به‌روزرسانی-" + std::to_string(random()));
            if (fs::create_directory(candidate)) path_ = candidate;
        }
        if (path_.empty()) ADD_FAILURE() << "no scratch folder could be made";
    }
    ~Scratch() {
        std::error_code ec;
        fs::remove_all(path_, ec);
    }
    const fs::path& path() const { return path_; }

private:
    fs::path path_;
};

std::string content(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

std::span<const std::uint8_t> bytes(std::string_view text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

TEST(UpdatePrivateFolder, IsMadeUnderANameNoOneHasTaken) {
    Scratch scratch;
    const fs::path parent = scratch.path();
    fs::create_directory(parent / "Corvane-0.2.0-updater-AAAAAA");
    std::ofstream(parent / "Corvane-0.2.0-updater-BBBBBB") << "x";
    std::vector<std::string> draws = {"AAAAAA", "BBBBBB"};
    // A link an attacker planted, to a folder of theirs, where links can be made here.
    Scratch elsewhere;
    std::error_code no_links;
    fs::create_directory_symlink(elsewhere.path(), parent / "Corvane-0.2.0-updater-CCCCCC", no_links);
    if (!no_links) draws.push_back("CCCCCC");
    draws.push_back("DDDDDD");

    std::size_t next = 0;
    auto folder = create_private_folder(parent, "Corvane", "0.2.0", [&] { return draws.at(next++); });
    ASSERT_TRUE(folder.has_value()) << folder.error().message;
    EXPECT_EQ(next, draws.size());
    EXPECT_EQ(folder->filename(), "Corvane-0.2.0-updater-DDDDDD");
    EXPECT_EQ(folder->parent_path(), parent);
    EXPECT_TRUE(fs::is_directory(fs::symlink_status(*folder)));
    EXPECT_TRUE(fs::is_empty(*folder));
    EXPECT_TRUE(fs::is_empty(elsewhere.path()));
    EXPECT_EQ(content(parent / "Corvane-0.2.0-updater-BBBBBB"), "x");
    // The owner may do everything with it (on Windows: it is not read-only).
    EXPECT_EQ(fs::status(*folder).permissions() & fs::perms::owner_all, fs::perms::owner_all);
}

TEST(UpdatePrivateFolder, FailsWithTheSystemsReason) {
    Scratch scratch;
    const fs::path missing = scratch.path() / "absent";
    auto folder = create_private_folder(missing, "Corvane", "0.2.0", [] { return std::string("AAAAAA"); });
    ASSERT_FALSE(folder.has_value());
    EXPECT_EQ(folder.error().message, "could not create " + utf8_from_path(missing / "Corvane-0.2.0-updater-AAAAAA") +
                                          ": " + std::make_error_code(std::errc::no_such_file_or_directory).message());
}

TEST(UpdatePrivateFolder, NewFilesAreWrittenWholeAndNeverOverAnExistingEntry) {
    Scratch scratch;
    const fs::path file = scratch.path() / path_from_utf8("نصب-0.2.0-installer.exe");
    std::string payload(3 << 20, '\0');
    for (std::size_t i = 0; i < payload.size(); ++i) payload[i] = static_cast<char>(i * 7);
    ASSERT_TRUE(write_new_file(file, bytes(payload)).has_value());
    EXPECT_EQ(content(file), payload);

    // A second write to the same name, to a folder's name, or through a link, changes nothing.
    const std::string exists = std::make_error_code(std::errc::file_exists).message();
    auto again = write_new_file(file, bytes("MZ other"));
    ASSERT_FALSE(again.has_value());
    EXPECT_EQ(again.error().message, "could not create " + utf8_from_path(file) + ": " + exists);
    EXPECT_EQ(content(file), payload);
    fs::create_directory(scratch.path() / "bin");
    EXPECT_FALSE(write_new_file(scratch.path() / "bin", bytes("MZ")).has_value());
    std::error_code no_links;
    fs::create_symlink(file, scratch.path() / "link.exe", no_links);
    if (!no_links) {
        auto through = write_new_file(scratch.path() / "link.exe", bytes("MZ other"));
        ASSERT_FALSE(through.has_value());
        EXPECT_EQ(through.error().message, "could not create " + utf8_from_path(scratch.path() / "link.exe") + ": " + exists);
        EXPECT_EQ(content(file), payload);
    }
    // A folder that is not there.
    auto nowhere = write_new_file(scratch.path() / "absent" / "setup.exe", bytes("MZ"));
    ASSERT_FALSE(nowhere.has_value());
    EXPECT_TRUE(nowhere.error().message.starts_with("could not create ")) << nowhere.error().message;
}

TEST(UpdatePrivateFolder, AFileWrittenInPiecesHoldsThemInOrder) {
    Scratch scratch;
    const fs::path path = scratch.path() / "setup.msi";
    auto file = NewFile::create(path);
    ASSERT_TRUE(file.has_value()) << file.error().message;
    std::string expected;
    for (int piece = 0; piece < 40; ++piece) {
        std::string chunk(static_cast<std::size_t>(piece) * 4099 + 1, static_cast<char>('a' + piece % 26));
        ASSERT_TRUE(file->write(chunk).has_value());
        expected += chunk;
    }
    ASSERT_TRUE(file->finish().has_value());
    EXPECT_EQ(content(path), expected);
}

TEST(UpdatePrivateFolder, FreeSpaceIsTheUsersShareOfTheFolder) {
    Scratch scratch;
    EXPECT_TRUE(check_free_space(scratch.path(), 1).has_value());
    auto refused = check_free_space(scratch.path(), std::uint64_t{1} << 62);
    ASSERT_FALSE(refused.has_value());
    EXPECT_TRUE(refused.error().message.starts_with("not enough free space in " + utf8_from_path(scratch.path()) +
                                                    " for the update (4611686018427387904 bytes needed, "))
        << refused.error().message;
}

TEST(UpdatePrivateFolder, TheInstallerIsFoundByItsLowerCaseEnding) {
    struct Case {
        std::vector<std::string> files;
        std::optional<std::string> installer;
    } table[] = {
        {{"b/c/deep.exe", "b/d.msi", "c.exe"}, "b/c/deep.exe"},
        {{"Setup.EXE", "setup.Msi", "readme.exe.txt"}, std::nullopt},
        {{"بسته/نصب.exe", "z.msi"}, "z.msi"},
        {{"بسته/نصب.exe"}, "بسته/نصب.exe"},
    };
    for (const auto& c : table) {
        SCOPED_TRACE(c.files.front());
        Scratch scratch;
        for (const auto& name : c.files) {
            const fs::path file = scratch.path() / path_from_utf8(name);
            fs::create_directories(file.parent_path());
            ASSERT_TRUE(write_new_file(file, bytes("MZ")).has_value());
        }
        auto found = find_installer(scratch.path());
        if (!c.installer) {
            ASSERT_FALSE(found.has_value());
            EXPECT_EQ(found.error().message, "the update archive holds no .exe or .msi installer");
            continue;
        }
        ASSERT_TRUE(found.has_value()) << found.error().message;
        const std::u8string relative = fs::relative(found->path, scratch.path()).generic_u8string();
        EXPECT_EQ(std::string(relative.begin(), relative.end()), *c.installer);
    }
}

}  // namespace
