// Saving a verified package: kinds by first bytes, the private temporary folder, and ZIP
// extraction on every fixture of tests/data/zip plus hostile archives built here with libzip.
#include "update/package.h"

#include "tests/support/update_fixtures.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <sys/resource.h>
#include <sys/stat.h>
#include <zip.h>

#include <csignal>

#include <fstream>
#include <regex>
#include <set>

namespace {

namespace fs = std::filesystem;
using corvane::testing::read_file;
using corvane::testing::TempDir;
using namespace corvane::update;

std::vector<std::uint8_t> bytes(std::string_view text) { return {text.begin(), text.end()}; }

// Every regular file below `root`, as relative paths with "/".
std::set<std::string> files_below(const fs::path& root) {
    std::set<std::string> out;
    for (const auto& e : fs::recursive_directory_iterator(root))
        if (e.is_regular_file() || e.is_symlink()) out.insert(fs::relative(e.path(), root).generic_string());
    return out;
}

TEST(UpdatePackage, KindIsToldByTheFirstBytesOnly) {
    struct Case {
        std::string bytes;
        std::optional<PackageKind> kind;
    } table[] = {
        {std::string("PK\x03\x04rest", 8), PackageKind::zip},
        {std::string("PK\x05\x06", 4), PackageKind::zip},
        {std::string("PK\x07\x08", 4), PackageKind::zip},
        {std::string("PK00PK\x03\x04", 8), PackageKind::zip},
        {"MZ\x90", PackageKind::setup_program},
        {"MZ", PackageKind::setup_program},
        {std::string("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8) + "x", PackageKind::installer_package},
        {"%PDF-1.7", std::nullopt},
        {"", std::nullopt},
        {"M", std::nullopt},
        {"PK", std::nullopt},
        {std::string("PK\x01\x02", 4), std::nullopt},
        {std::string("PK00PK\x05\x06", 8), std::nullopt},
        {std::string("\xD0\xCF\x11\xE0\xA1\xB1\x1A", 7), std::nullopt},
        {"mz", std::nullopt},
    };
    for (const auto& c : table) {
        SCOPED_TRACE(c.bytes);
        auto kind = package_kind(bytes(c.bytes));
        if (c.kind) {
            ASSERT_TRUE(kind.has_value());
            EXPECT_EQ(*kind, *c.kind);
        } else {
            ASSERT_FALSE(kind.has_value());
            EXPECT_EQ(kind.error().message, "invalid updater binary format");
        }
    }
}

TEST(UpdatePackage, PrivateFolderIsExclusiveAndNamedAfterTheRelease) {
    TempDir dir;
    auto folder = create_private_folder(dir.path(), "Corvane", "0.2.0");
    ASSERT_TRUE(folder.has_value()) << folder.error().message;
    EXPECT_EQ(folder->parent_path(), dir.path());
    EXPECT_TRUE(std::regex_match(folder->filename().string(),
                                 std::regex("Corvane-0\\.2\\.0-updater-[A-Za-z0-9]{6}")));
    struct stat st;
    ASSERT_EQ(::lstat(folder->c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(st.st_mode & 07777, 0700u);

    // Names already taken (a folder, a file, a link planted to point elsewhere) are skipped.
    fs::create_directory(dir.path() / "Corvane-0.2.0-updater-AAAAAA");
    corvane::testing::write_file(dir.path() / "Corvane-0.2.0-updater-BBBBBB", "x");
    TempDir elsewhere;
    fs::create_directory_symlink(elsewhere.path(), dir.path() / "Corvane-0.2.0-updater-CCCCCC");
    std::vector<std::string> draws = {"AAAAAA", "BBBBBB", "CCCCCC", "DDDDDD"};
    std::size_t next = 0;
    auto scripted = create_private_folder(dir.path(), "Corvane", "0.2.0", [&] { return draws[next++]; });
    ASSERT_TRUE(scripted.has_value());
    EXPECT_EQ(scripted->filename(), "Corvane-0.2.0-updater-DDDDDD");
    EXPECT_EQ(next, 4u);
    EXPECT_TRUE(fs::is_empty(elsewhere.path()));
}

TEST(UpdatePackage, PrivateFolderGivesUpAfter65536Collisions) {
    TempDir dir;
    fs::create_directory(dir.path() / "Corvane-0.2.0-updater-AAAAAA");
    int draws = 0;
    auto folder = create_private_folder(dir.path(), "Corvane", "0.2.0", [&] {
        ++draws;
        return std::string("AAAAAA");
    });
    ASSERT_FALSE(folder.has_value());
    EXPECT_EQ(folder.error().message, "too many temporary files exist");
    EXPECT_EQ(draws, 65536);

    auto missing = create_private_folder(dir.path() / "absent", "Corvane", "0.2.0");
    ASSERT_FALSE(missing.has_value());
    EXPECT_NE(missing.error().message.find("No such file or directory"), std::string::npos);
}

TEST(UpdatePackage, EscapingEntryNamesAreRecognised) {
    struct Case {
        const char* name;
        bool escapes;
    } table[] = {
        {"README.txt", false}, {"bin/setup.exe", false}, {"bin/", false}, {"./a.exe", false},
        {"a..b/c..", false},   {"...", false},           {"a//b", false},
        {"../evil.exe", true}, {"..", true},             {"a/../../evil.exe", true},
        {"a/..", true},        {"/tmp/evil.exe", true},  {"/", true},
        {"..\\evil.exe", true}, {"a\\b.exe", true},       {"C:evil.exe", true},
        {"c:/evil.exe", true}, {"", true},
    };
    for (const auto& c : table) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(escaping_entry_reason(c.name).has_value(), c.escapes);
    }
}

TEST(UpdatePackage, EveryZipFixtureGivesItsExpectedResult) {
    std::ifstream in(CORVANE_TESTDATA "/zip/index.json");
    auto index = nlohmann::json::parse(in);
    ASSERT_GE(index["cases"].size(), 8u);
    for (const auto& c : index["cases"]) {
        std::string file = c["file"];
        SCOPED_TRACE(file);
        const auto& expected = c["expected"];
        std::string archive = read_file(CORVANE_TESTDATA "/zip/" + file);
        ASSERT_FALSE(archive.empty());
        ASSERT_EQ(package_kind(bytes(archive)), PackageKind::zip);

        // The archive is extracted into root/target; nothing may appear beside target.
        TempDir root;
        fs::path target = root.path() / "target";
        fs::create_directory(target);
        bool tmp_evil_existed = fs::exists("/tmp/evil.exe");
        auto extracted = extract_zip(bytes(archive), target);

        std::set<std::string> beside;
        for (const auto& e : fs::directory_iterator(root.path())) beside.insert(e.path().filename().string());
        EXPECT_EQ(beside, std::set<std::string>{"target"});
        if (!tmp_evil_existed) {
            EXPECT_FALSE(fs::exists("/tmp/evil.exe"));
        }

        std::string extract = expected["extract"];
        if (extract == "ok") {
            ASSERT_TRUE(extracted.has_value()) << extracted.error().message;
            auto want = expected["files_after_extraction"].get<std::set<std::string>>();
            EXPECT_EQ(files_below(target), want);
        } else {
            // Refused as a whole: not one file of the archive was written.
            ASSERT_FALSE(extracted.has_value());
            EXPECT_TRUE(files_below(target).empty());
            if (extract == "refuse entry") {
                for (const auto& name : expected["refused_entries"])
                    EXPECT_NE(extracted.error().message.find(name.get<std::string>()), std::string::npos)
                        << extracted.error().message;
            }
        }

        auto saved = save_package(bytes(archive), root.path(), "Corvane", "0.2.0");
        if (expected["installer"].is_null()) {
            EXPECT_FALSE(saved.has_value());
            // A failed save leaves no folder behind.
            EXPECT_EQ(std::distance(fs::directory_iterator(root.path()), fs::directory_iterator()), 1);
        } else {
            ASSERT_TRUE(saved.has_value()) << saved.error().message;
            EXPECT_EQ(fs::relative(saved->installer, saved->folder).generic_string(),
                      expected["installer"].get<std::string>());
            EXPECT_EQ(saved->kind, expected["installer_kind"] == "exe" ? PackageKind::setup_program
                                                                       : PackageKind::installer_package);
        }
    }
}

// Builds an archive in memory with libzip: (name, content, unix mode) per entry.
struct Entry {
    std::string name;
    std::string content;
    unsigned mode = 0100644;
};

std::string make_zip(const std::vector<Entry>& entries) {
    zip_error_t error;
    zip_error_init(&error);
    zip_source_t* sink = zip_source_buffer_create(nullptr, 0, 0, &error);
    zip_source_keep(sink);
    zip_t* z = zip_open_from_source(sink, ZIP_TRUNCATE, &error);
    for (const auto& e : entries) {
        zip_source_t* data = zip_source_buffer(z, e.content.data(), e.content.size(), 0);
        zip_int64_t index = e.name.back() == '/' ? zip_dir_add(z, e.name.substr(0, e.name.size() - 1).c_str(), 0)
                                                 : zip_file_add(z, e.name.c_str(), data, ZIP_FL_ENC_RAW);
        if (e.name.back() == '/') zip_source_free(data);
        zip_file_set_external_attributes(z, static_cast<zip_uint64_t>(index), 0, ZIP_OPSYS_UNIX,
                                         static_cast<zip_uint32_t>(e.mode) << 16);
    }
    zip_close(z);
    zip_source_open(sink);
    zip_source_seek(sink, 0, SEEK_END);
    auto size = zip_source_tell(sink);
    zip_source_seek(sink, 0, SEEK_SET);
    std::string out(static_cast<std::size_t>(size), '\0');
    zip_source_read(sink, out.data(), out.size());
    zip_source_close(sink);
    zip_source_free(sink);
    return out;
}

TEST(UpdatePackage, HostileArchivesWriteNothing) {
    struct Case {
        const char* why;
        std::vector<Entry> entries;
        std::string error_part;
    } table[] = {
        {"symbolic link", {{"a.txt", "x"}, {"link.exe", "/etc/passwd", 0120777}}, "is a symbolic link"},
        {"link to a folder then a file through it",
         {{"bin", "/tmp", 0120777}, {"bin/setup.exe", "MZ"}}, "is a symbolic link"},
        {"drive letter", {{"a.txt", "x"}, {"C:evil.exe", "MZ"}}, "(a drive letter)"},
        {"nested dot-dot", {{"a/", ""}, {"a/../../evil.exe", "MZ"}}, "(a \"..\" component)"},
        {"backslash", {{"a.txt", "x"}, {"bin\\setup.exe", "MZ"}}, "(a backslash)"},
    };
    for (const auto& c : table) {
        SCOPED_TRACE(c.why);
        TempDir root;
        fs::path target = root.path() / "target";
        fs::create_directory(target);
        auto r = extract_zip(bytes(make_zip(c.entries)), target);
        ASSERT_FALSE(r.has_value());
        EXPECT_NE(r.error().message.find(c.error_part), std::string::npos) << r.error().message;
        EXPECT_TRUE(fs::is_empty(target));
        EXPECT_EQ(std::distance(fs::directory_iterator(root.path()), fs::directory_iterator()), 1);
    }
}

TEST(UpdatePackage, SavingNeedsTheFreeSpace) {
    TempDir root;
    EXPECT_TRUE(check_free_space(root.path(), 1).has_value());
    auto refused = check_free_space(root.path(), std::uint64_t{1} << 62);
    ASSERT_FALSE(refused.has_value());
    EXPECT_TRUE(refused.error().message.starts_with("not enough free space in " + root.path().string() +
                                                    " for the update (4611686018427387904 bytes needed, "))
        << refused.error().message;
}

// The process may write files of at most `bytes` bytes while this lives (a disk that fills up
// midway, which the free-space check cannot foresee); a write beyond fails with EFBIG.
class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t bytes) {
        ::getrlimit(RLIMIT_FSIZE, &saved_);
        previous_ = std::signal(SIGXFSZ, SIG_IGN);
        rlimit limit = saved_;
        limit.rlim_cur = bytes;
        ok_ = ::setrlimit(RLIMIT_FSIZE, &limit) == 0;
    }
    ~FileSizeLimit() {
        ::setrlimit(RLIMIT_FSIZE, &saved_);
        std::signal(SIGXFSZ, previous_);
    }
    bool ok() const { return ok_; }

private:
    rlimit saved_{};
    void (*previous_)(int) = SIG_DFL;
    bool ok_ = false;
};

TEST(UpdatePackage, AWriteThatFailsMidwayIsReportedAndLeavesNothing) {
    // Bytes that do not compress, so the archive's entry is as large as the file it unpacks to.
    std::string noise(256 << 10, '\0');
    std::uint32_t x = 2463534242u;
    for (char& c : noise) {
        x ^= x << 13, x ^= x >> 17, x ^= x << 5;
        c = static_cast<char>(x);
    }
    struct Case {
        const char* why;
        std::string package;
        std::string file;   // the one whose write fails, below the private folder
    } table[] = {
        {"setup program", "MZ" + noise, "Corvane-0.2.0-installer.exe"},
        {"archive entry", make_zip({{"README.txt", "x"}, {"bin/setup.exe", "MZ" + noise}}), "bin/setup.exe"},
    };
    for (const auto& c : table) {
        SCOPED_TRACE(c.why);
        TempDir root;
        corvane::Expected<SavedPackage> saved = corvane::fail("not saved");
        {
            FileSizeLimit limit(64 << 10);
            ASSERT_TRUE(limit.ok());
            saved = save_package(bytes(c.package), root.path(), "Corvane", "0.2.0", [] { return std::string("AAAAAA"); });
        }
        ASSERT_FALSE(saved.has_value());
        EXPECT_EQ(saved.error().message, "could not write " + (root.path() / "Corvane-0.2.0-updater-AAAAAA" / c.file).string() +
                                             ": File too large");
        EXPECT_TRUE(fs::is_empty(root.path()));
    }
}

TEST(UpdatePackage, ArchiveInstallerIsTheFirstInNameOrderDepthFirst) {
    struct Case {
        std::vector<Entry> entries;
        std::optional<std::string> installer;
    } table[] = {
        {{{"z.exe", "MZ"}, {"a/setup.msi", "x"}}, "a/setup.msi"},
        {{{"b.exe", "MZ"}, {"a.msi", "x"}}, "a.msi"},
        {{{"Setup.EXE", "MZ"}, {"setup.Msi", "x"}, {"readme.exe.txt", "x"}}, std::nullopt},
        {{{"bin.exe/", ""}, {"bin.exe/notes.txt", "x"}, {"c.exe", "MZ"}}, "c.exe"},
        {{{"./tools/setup.exe", "MZ"}}, "tools/setup.exe"},
    };
    for (const auto& c : table) {
        SCOPED_TRACE(c.entries.front().name);
        TempDir root;
        auto saved = save_package(bytes(make_zip(c.entries)), root.path(), "Corvane", "0.2.0");
        if (!c.installer) {
            ASSERT_FALSE(saved.has_value());
            EXPECT_EQ(saved.error().message, "the update archive holds no .exe or .msi installer");
            continue;
        }
        ASSERT_TRUE(saved.has_value()) << saved.error().message;
        EXPECT_EQ(fs::relative(saved->installer, saved->folder).generic_string(), *c.installer);
    }
}

TEST(UpdatePackage, SetupProgramsAndPackagesAreWrittenUnderTheirReleaseName) {
    struct Case {
        std::string bytes;
        std::string file;
        PackageKind kind;
    } table[] = {
        {"MZ setup program", "Corvane-0.2.0-installer.exe", PackageKind::setup_program},
        {std::string("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1 package", 16), "Corvane-0.2.0-installer.msi",
         PackageKind::installer_package},
    };
    for (const auto& c : table) {
        SCOPED_TRACE(c.file);
        TempDir root;
        auto saved = save_package(bytes(c.bytes), root.path(), "Corvane", "0.2.0");
        ASSERT_TRUE(saved.has_value()) << saved.error().message;
        EXPECT_EQ(saved->installer.filename(), c.file);
        EXPECT_EQ(saved->installer.parent_path(), saved->folder);
        EXPECT_EQ(saved->kind, c.kind);
        EXPECT_EQ(read_file(saved->installer), c.bytes);
    }
    TempDir root;
    auto refused = save_package(bytes("%PDF-1.7"), root.path(), "Corvane", "0.2.0");
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().message, "invalid updater binary format");
    EXPECT_TRUE(fs::is_empty(root.path()));
}

}  // namespace
