// The GTK shell's files: a read takes only a regular file of at most the given size, and
// refuses a FIFO, a device and a folder (also behind a symbolic link) without waiting on them
// or reading them.
#include "shell/gtk/gtk_files.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <string>

namespace {

namespace fs = std::filesystem;
using corvane::gtk::GtkFiles;

class GtkFilesTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "corvane-files-XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        dir = pattern;
    }
    void TearDown() override { fs::remove_all(dir); }
    std::string path(const char* name) const { return (dir / name).string(); }
    void write(const char* name, const std::string& bytes) const {
        std::ofstream(dir / name, std::ios::binary) << bytes;
    }
    fs::path dir;
    GtkFiles files;
};

TEST_F(GtkFilesTest, RegularFilesUpToTheLimit) {
    write("state", "{\"main\": {}}");
    EXPECT_EQ(files.read(path("state"), 12).value_or("(refused)"), "{\"main\": {}}");
    fs::create_symlink(dir / "state", dir / "link");
    EXPECT_EQ(files.read(path("link"), 12).value_or("(refused)"), "{\"main\": {}}")
        << "a symbolic link to a regular file is that file";
    auto larger = files.read(path("state"), 11);
    ASSERT_FALSE(larger);
    EXPECT_EQ(larger.error().message, "cannot read " + path("state") + ": larger than 11 bytes");
    write("empty", "");
    EXPECT_EQ(files.read(path("empty"), 0).value_or("(refused)"), "");
    EXPECT_FALSE(files.read(path("missing"), 100));
}

TEST_F(GtkFilesTest, SpecialFilesAreRefusedAtOnce) {
    // Each read runs aside, so that one that blocks fails the test instead of hanging it.
    ASSERT_EQ(mkfifo(path("fifo").c_str(), 0600), 0);
    fs::create_symlink(dir / "fifo", dir / "fifo-link");
    fs::create_symlink("/dev/zero", dir / "zero-link");
    fs::create_directory(dir / "folder");
    for (const char* name : {"fifo", "fifo-link", "zero-link", "folder"}) {
        SCOPED_TRACE(name);
        auto read = std::async(std::launch::async, [&] { return files.read(path(name), 1 << 20); });
        if (read.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
            // Blocked on the FIFO: a writer lets it go, so the test can end.
            const int fd = ::open(path("fifo").c_str(), O_WRONLY | O_NONBLOCK);
            if (fd >= 0) ::close(fd);
            ADD_FAILURE() << "the read of " << name << " did not return within 10 s";
            continue;
        }
        auto result = read.get();
        ASSERT_FALSE(result) << "read " << result->size() << " bytes";
        EXPECT_EQ(result.error().message, "cannot read " + path(name) + ": not a regular file");
    }
}

}  // namespace
