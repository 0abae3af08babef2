// The private temporary folder, the free-space check, the files written into the folder and
// the search for the installer among them: std::filesystem and file streams only, so these
// steps are the same on every system the C++ library runs on (see package.h).
#include "update/package.h"

#include "base/utf8_path.h"

#include <algorithm>
#include <cerrno>
#include <system_error>
#include <vector>

namespace corvane::update {
namespace fs = std::filesystem;

namespace {

// The reason the C library gave for the last failed file operation. File streams report
// failure as a state only; errno still holds the system's reason where it set one.
std::string last_reason(int err) {
    return std::make_error_code(err ? std::errc(err) : std::errc::io_error).message();
}

}  // namespace

Expected<void> check_free_space(const fs::path& folder, std::uint64_t bytes) {
    std::error_code ec;
    const fs::space_info space = fs::space(folder, ec);
    if (ec) return fail("could not examine " + utf8_from_path(folder) + ": " + ec.message());
    const std::uint64_t free = space.available;   // what this user may still fill
    if (bytes <= free) return {};
    return fail("not enough free space in " + utf8_from_path(folder) + " for the update (" +
                std::to_string(bytes) + " bytes needed, " + std::to_string(free) + " free)");
}

Expected<fs::path> create_private_folder(const fs::path& parent, std::string_view product,
                                         std::string_view version, const NameSuffixSource& suffix) {
    const std::string stem = std::string(product) + "-" + std::string(version) + "-updater-";
    for (int attempt = 0; attempt < 65536; ++attempt) {
        fs::path candidate = parent / path_from_utf8(stem + suffix());
        // Creating a folder succeeds or fails as one step: an existing entry of that name (a
        // folder, a file, a link an attacker planted, dangling or not) is never taken over.
        std::error_code ec;
        if (!fs::create_directory(candidate, ec)) {
            if (!ec || ec == std::errc::file_exists) continue;
            return fail("could not create " + utf8_from_path(candidate) + ": " + ec.message());
        }
        // The user's alone before anything goes in: read, write and search for the owner only
        // (on Windows the folder keeps the access list it inherits from the user's temporary
        // folder, which admits the user, the system and administrators). It was made with the
        // process's default mode, so until now another user might have reached in where the
        // umask lets them write: a folder that is no longer empty is given up.
        fs::permissions(candidate, fs::perms::owner_all, fs::perm_options::replace, ec);
        if (!ec && !fs::is_empty(candidate, ec)) ec = std::make_error_code(std::errc::directory_not_empty);
        if (ec) return fail("could not create " + utf8_from_path(candidate) + ": " + ec.message());
        return candidate;
    }
    return fail("too many temporary files exist");
}

Expected<NewFile> NewFile::create(const fs::path& path) {
    const std::string name = utf8_from_path(path);
    std::error_code ec;
    const fs::file_status existing = fs::symlink_status(path, ec);
    if (fs::exists(existing)) return fail("could not create " + name + ": " + std::make_error_code(std::errc::file_exists).message());
    if (ec && ec != std::errc::no_such_file_or_directory) return fail("could not create " + name + ": " + ec.message());
    NewFile file;
    file.path_ = path;
    errno = 0;
    file.out_.open(path, std::ios::out | std::ios::binary | std::ios::trunc);
    if (!file.out_.is_open()) return fail("could not create " + name + ": " + last_reason(errno));
    return file;
}

Expected<void> NewFile::write(std::span<const char> bytes) {
    errno = 0;
    out_.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out_) return fail("could not write " + utf8_from_path(path_) + ": " + last_reason(errno));
    return {};
}

Expected<void> NewFile::finish() {
    errno = 0;
    out_.close();
    if (!out_) return fail("could not write " + utf8_from_path(path_) + ": " + last_reason(errno));
    return {};
}

Expected<void> write_new_file(const fs::path& path, std::span<const std::uint8_t> bytes) {
    auto file = NewFile::create(path);
    if (!file) return std::unexpected(file.error());
    if (auto r = file->write({reinterpret_cast<const char*>(bytes.data()), bytes.size()}); !r) return r;
    return file->finish();
}

namespace {

std::optional<FoundInstaller> walk(const fs::path& folder) {
    std::vector<fs::directory_entry> entries;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(folder, ec)) entries.push_back(entry);
    std::sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) {
        return a.path().filename().u8string() < b.path().filename().u8string();
    });
    for (const auto& entry : entries) {
        auto status = entry.symlink_status(ec);
        if (ec) continue;
        if (fs::is_directory(status)) {
            if (auto found = walk(entry.path())) return found;
            continue;
        }
        if (!fs::is_regular_file(status)) continue;
        std::string name = utf8_from_path(entry.path().filename());
        if (name.ends_with(".exe")) return FoundInstaller{entry.path(), PackageKind::setup_program};
        if (name.ends_with(".msi")) return FoundInstaller{entry.path(), PackageKind::installer_package};
    }
    return std::nullopt;
}

}  // namespace

Expected<FoundInstaller> find_installer(const fs::path& folder) {
    if (auto found = walk(folder)) return *found;
    return fail("the update archive holds no .exe or .msi installer");
}

}  // namespace corvane::update
