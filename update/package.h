// Saving a verified update package: its kind told by its first bytes (never by the address or
// a header), the private temporary folder it goes into, and the ZIP extraction that refuses
// every entry that could land outside that folder. The folder and the file steps use only the
// C++ library (private_folder.cpp); the kinds and the extraction, libzip (package.cpp).
#pragma once

#include "base/error.h"

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace corvane::update {

enum class PackageKind { zip, setup_program, installer_package, debian_package };

// Bounds on a package, far above any real installer: the download is refused beyond
// max_package_bytes (before it is read when its Content-Length says so); an archive is refused
// before anything is extracted when its entries would unpack to more than max_unpacked_bytes,
// when it has more than max_archive_entries entries, or when an entry of more than
// ratio_floor_bytes unpacks to more than max_compression_ratio times its packed size.
inline constexpr std::uint64_t max_package_bytes = std::uint64_t{2} << 30;
inline constexpr char package_too_large[] = "the update package is larger than 2 GiB";
inline constexpr std::uint64_t max_unpacked_bytes = std::uint64_t{4} << 30;
inline constexpr std::uint64_t max_archive_entries = 10000;
inline constexpr std::uint64_t max_compression_ratio = 200;
inline constexpr std::uint64_t ratio_floor_bytes = std::uint64_t{1} << 20;

// Fails with "not enough free space in FOLDER for the update (N bytes needed, M free)" when
// the file system of `folder` has less than `bytes` free for this user.
Expected<void> check_free_space(const std::filesystem::path& folder, std::uint64_t bytes);

// ZIP (50 4B 03 04 / 05 06 / 07 08, or the spanned-archive marker 50 4B 30 30 50 4B 03 04),
// MZ (a setup program), D0 CF 11 E0 A1 B1 1A E1 (a Windows Installer package), an ar archive
// whose first member is debian-binary (a Debian package, update/debian.h); anything else fails
// with "invalid updater binary format".
Expected<PackageKind> package_kind(std::span<const std::uint8_t> bytes);

// Six characters from A-Z, a-z and 0-9 per call; the default draws them from the system's
// random source. Tests inject their own to force collisions.
using NameSuffixSource = std::function<std::string()>;
std::string random_name_suffix();

// Creates "{product}-{version}-updater-XXXXXX" in `parent`, exclusively (an existing name is
// never reused, nor an entry followed) and private to the user (mode 0700; on Windows the
// access list inherited from `parent`), drawing new characters on a collision; after 65536
// collisions fails with "too many temporary files exist". A folder that someone else put an
// entry in before it was made private is refused.
Expected<std::filesystem::path> create_private_folder(const std::filesystem::path& parent,
                                                      std::string_view product,
                                                      std::string_view version,
                                                      const NameSuffixSource& suffix = random_name_suffix);

// A new file in the private folder, written as it comes (an archive entry, chunk by chunk).
// create() refuses an existing entry of that name, a link included, which is never followed
// or replaced: in a folder no one else may write to, only this program's own earlier entries
// can be there. Fails with "could not create PATH: REASON" or "could not write PATH: REASON";
// a file that failed is left for its folder's removal.
class NewFile {
public:
    static Expected<NewFile> create(const std::filesystem::path& path);
    Expected<void> write(std::span<const char> bytes);
    // Closes the file; fails when a byte written did not reach it.
    Expected<void> finish();

private:
    NewFile() = default;
    std::filesystem::path path_;
    std::ofstream out_;
};

// Writes `bytes` to a new file `path` in the private folder (see NewFile).
Expected<void> write_new_file(const std::filesystem::path& path, std::span<const std::uint8_t> bytes);

// Why an entry name may not be extracted, or nothing when it stays inside the folder: an
// absolute path, a drive letter, a backslash, or a ".." component.
std::optional<std::string> escaping_entry_reason(std::string_view name);

// Extracts the ZIP archive in `archive` into the existing folder `folder`. Every entry is
// checked before anything is written; an archive with an entry that escapes the folder, a
// symbolic link, two entries of one name (named in the text), or beyond the bounds above (or
// the folder's free space) is refused as a whole and writes nothing. An entry that unpacks to
// more than its header says fails the extraction.
Expected<void> extract_zip(std::span<const std::uint8_t> archive, const std::filesystem::path& folder);

struct FoundInstaller {
    std::filesystem::path path;
    PackageKind kind = PackageKind::setup_program;  // setup_program for ".exe", installer_package for ".msi"
};

// Walks `folder` depth first, entries of each folder in name order, and returns the first
// regular file whose name ends in ".exe" or ".msi" (lower case only).
Expected<FoundInstaller> find_installer(const std::filesystem::path& folder);

struct SavedPackage {
    std::filesystem::path folder;     // the private temporary folder
    std::filesystem::path installer;  // the file to run
    PackageKind kind = PackageKind::setup_program;  // of the installer: setup_program or installer_package
};

// The whole saving step for verified bytes: kind, private folder in `temp_dir`, then the
// setup program or package written as "{product}-{version}-installer.exe|.msi|.deb", or the
// ZIP extracted and its installer found.
Expected<SavedPackage> save_package(std::span<const std::uint8_t> bytes, const std::filesystem::path& temp_dir,
                                    std::string_view product, std::string_view version,
                                    const NameSuffixSource& suffix = random_name_suffix);

}  // namespace corvane::update
