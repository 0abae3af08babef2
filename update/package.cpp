// Package kinds, ZIP extraction through libzip, and the whole saving step; the private folder
// and the files written into it are in private_folder.cpp.
#include "update/package.h"

#include "base/crypto.h"
#include "base/utf8_path.h"
#include "update/debian.h"

#include <zip.h>

#include <algorithm>
#include <memory>
#include <set>
#include <vector>

namespace corvane::update {
namespace fs = std::filesystem;

namespace {

// The length is compared first, so input shorter than the prefix, empty input included, is a
// mismatch and std::equal never reads past its end.
bool starts_with(std::span<const std::uint8_t> bytes, std::initializer_list<std::uint8_t> prefix) {
    return bytes.size() >= prefix.size() && std::equal(prefix.begin(), prefix.end(), bytes.begin());
}

}  // namespace

// Only leading bytes are judged, so a kind says nothing about the rest: the two bytes 4D 5A are
// enough for setup_program, and a damaged ZIP still counts as zip until extract_zip opens it.
Expected<PackageKind> package_kind(std::span<const std::uint8_t> bytes) {
    if (starts_with(bytes, {0x50, 0x4B, 0x03, 0x04}) || starts_with(bytes, {0x50, 0x4B, 0x05, 0x06}) ||
        starts_with(bytes, {0x50, 0x4B, 0x07, 0x08}) ||
        starts_with(bytes, {0x50, 0x4B, 0x30, 0x30, 0x50, 0x4B, 0x03, 0x04}))
        return PackageKind::zip;
    if (starts_with(bytes, {0x4D, 0x5A})) return PackageKind::setup_program;
    if (starts_with(bytes, {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1}))
        return PackageKind::installer_package;
    if (debian::is_debian_package(bytes)) return PackageKind::debian_package;
    return fail("invalid updater binary format");
}

// The alphabet has 62 characters, so six draws give 62^6, about 56.8 billion, suffixes. A repeat
// is still possible, and create_private_folder answers it by asking for another suffix.
std::string random_name_suffix() {
    static constexpr std::string_view alphabet =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    std::string out(6, '\0');
    for (char& c : out) c = alphabet[crypto::random_below(static_cast<std::uint32_t>(alphabet.size()))];
    return out;
}

// The text returned is a noun phrase because extract_zip puts it in parentheses in its refusal.
// The name is judged as text alone and the file system is not consulted, which lets extract_zip
// check every entry before it writes.
std::optional<std::string> escaping_entry_reason(std::string_view name) {
    if (name.empty()) return "an empty name";
    if (name.front() == '/') return "an absolute path";
    // The target system reads a backslash as a separator and "C:" as a drive.
    if (name.find('\\') != std::string_view::npos) return "a backslash";
    if (name.size() >= 2 && name[1] == ':' &&
        ((name[0] >= 'A' && name[0] <= 'Z') || (name[0] >= 'a' && name[0] <= 'z')))
        return "a drive letter";
    // Components are compared whole: "a/../b" splits into "a", ".." and "b" and is refused, while
    // "a..b" is one harmless component. A trailing slash, as in "dir/", leaves start equal to the
    // size, where substr still yields an empty part and the loop ends. Empty and "." components
    // pass, and make_folders skips them.
    std::size_t start = 0;
    while (start <= name.size()) {
        std::size_t slash = name.find('/', start);
        std::string_view part = name.substr(start, slash == std::string_view::npos ? slash : slash - start);
        if (part == "..") return "a \"..\" component";
        if (slash == std::string_view::npos) break;
        start = slash + 1;
    }
    return std::nullopt;
}

namespace {

// zip_discard closes the archive without writing anything back, unlike zip_close, which would try
// to commit changes and could fail where a deleter cannot report it.
struct ZipCloser {
    void operator()(zip_t* z) const { zip_discard(z); }
};
struct ZipFileCloser {
    void operator()(zip_file_t* f) const { zip_fclose(f); }
};
using ZipPtr = std::unique_ptr<zip_t, ZipCloser>;
using ZipFilePtr = std::unique_ptr<zip_file_t, ZipFileCloser>;

// Creates each missing folder of `relative` below `folder`, private to the user as the folder
// is. The folder is our own private one and nothing here creates links, so an existing entry
// on the way is one an earlier entry made: a folder is used, anything else fails.
Expected<void> make_folders(const fs::path& folder, const fs::path& relative) {
    fs::path current = folder;
    for (const auto& part : relative) {
        if (part.empty() || part == ".") continue;
        current /= part;
        std::error_code ec;
        if (fs::create_directory(current, ec)) {
            fs::permissions(current, fs::perms::owner_all, fs::perm_options::replace, ec);
            if (ec) return fail("could not create " + utf8_from_path(current) + ": " + ec.message());
            continue;
        }
        // create_directory returns false without an error when the folder already exists.
        // symlink_status does not follow links, so a link to a folder is not taken for one; the
        // next line supplies a reason when the failure came without an error code.
        if (!ec && fs::is_directory(fs::symlink_status(current, ec))) continue;
        if (!ec) ec = std::make_error_code(std::errc::file_exists);
        return fail("could not create " + utf8_from_path(current) + ": " + ec.message());
    }
    return {};
}

// The Unix file type in a ZIP entry's external attributes (their upper 16 bits), as the ZIP
// format stores it whatever the system reading it.
constexpr zip_uint32_t unix_file_type = 0170000;
// Compared after masking with unix_file_type: mode 0120777 masks to 0120000 and is a link, while
// 0100644 masks to 0100000 and is a regular file.
constexpr zip_uint32_t unix_symbolic_link = 0120000;

// Unpacks one entry through `buffer`, which sets the chunk size. Any failure returns at once and
// leaves a partial file in place; save_package removes the whole folder afterwards.
Expected<void> extract_entry(zip_t* archive, zip_uint64_t index, const fs::path& target,
                             std::uint64_t declared_size, std::vector<char>& buffer) {
    ZipFilePtr file(zip_fopen_index(archive, index, 0));
    if (!file) return fail(zip_error_strerror(zip_get_error(archive)));
    auto out = NewFile::create(target);
    if (!out) return std::unexpected(out.error());
    std::uint64_t written = 0;
    while (true) {
        zip_int64_t n = zip_fread(file.get(), buffer.data(), buffer.size());
        if (n < 0) return fail(zip_error_strerror(zip_file_get_error(file.get())));
        if (n == 0) break;
        written += static_cast<std::uint64_t>(n);
        // extract_zip's limits and free-space check rest on the declared sizes, so they hold only
        // if no entry exceeds its own. The test comes before the write: with 100 bytes declared
        // and 150 unpacked, the chunk that passes 100 is never written.
        if (written > declared_size)
            return fail("the update archive's entry \"" + utf8_from_path(target.filename()) +
                        "\" unpacks to more than its header says");
        if (auto r = out->write({buffer.data(), static_cast<std::size_t>(n)}); !r) return r;
    }
    // The stream may still hold buffered bytes, so a full disk can show up only here; without this
    // result a truncated file could pass as extracted.
    return out->finish();
}

// Opens the archive where it lies in memory (libzip copies nothing); the error's code too.
ZipPtr open_archive(std::span<const std::uint8_t> bytes, int flags, std::string& message, int& code) {
    // `bytes` must outlive the returned archive, which reads from it on demand. On success
    // `message` and `code` are left as they were.
    zip_error_t error;
    zip_error_init(&error);
    zip_source_t* source = zip_source_buffer_create(bytes.data(), bytes.size(), 0, &error);
    ZipPtr archive(source ? zip_open_from_source(source, flags, &error) : nullptr);
    if (!archive) {
        // zip_open_from_source takes over the source only when it succeeds; after a failure it is
        // still ours to free.
        if (source) zip_source_free(source);
        message = zip_error_strerror(&error);
        code = zip_error_code_zip(&error);
    }
    // Must come after the message is copied, since zip_error_strerror returns text that the error
    // object owns.
    zip_error_fini(&error);
    return archive;
}

// The first name two entries share, for the refusal's text.
std::optional<std::string> duplicate_name(zip_t* archive) {
    std::set<std::string> seen;
    zip_int64_t count = zip_get_num_entries(archive, 0);
    for (zip_int64_t i = 0; i < count; ++i) {
        const char* raw = zip_get_name(archive, static_cast<zip_uint64_t>(i), ZIP_FL_ENC_RAW);
        if (raw && !seen.insert(raw).second) return std::string(raw);
    }
    return std::nullopt;
}

std::string duplicate_refusal(const std::string& name) {
    return "the update archive holds two entries named \"" + name + "\"";
}

}  // namespace

// Works in two passes over the entries: the first checks names, types and sizes and adds up the
// total, the second writes. A failure in the second pass can leave files behind, so the caller has
// to clear the folder.
Expected<void> extract_zip(std::span<const std::uint8_t> bytes, const fs::path& folder) {
    std::string message;
    int code = 0;
    ZipPtr archive = open_archive(bytes, ZIP_RDONLY | ZIP_CHECKCONS, message, code);
    if (!archive && code == ZIP_ER_EXISTS) {
        // The consistency check refuses a name that occurs twice without saying which: the
        // lenient reading finds it.
        std::string ignored;
        // The lenient archive serves only to find the name and is never extracted. Its own message
        // goes to `ignored`, so if it does not open or shows no duplicate, the strict reading's
        // message is still the one returned below.
        if (ZipPtr lenient = open_archive(bytes, ZIP_RDONLY, ignored, code))
            if (auto name = duplicate_name(lenient.get())) return fail(duplicate_refusal(*name));
    }
    if (!archive) return fail(message);

    zip_int64_t count = zip_get_num_entries(archive.get(), 0);
    if (count < 0 || static_cast<std::uint64_t>(count) > max_archive_entries)
        return fail("the update archive has more than " + std::to_string(max_archive_entries) + " entries");
    // Every entry is judged before the first byte is written.
    std::vector<std::string> names;
    // Filled in step with `names`, one element per entry index, so the second pass works with
    // exactly the values that were checked.
    std::vector<std::uint64_t> sizes;
    std::set<std::string> seen;
    std::uint64_t total = 0;
    for (zip_int64_t i = 0; i < count; ++i) {
        const char* raw = zip_get_name(archive.get(), static_cast<zip_uint64_t>(i), ZIP_FL_ENC_RAW);
        if (!raw) return fail(zip_error_strerror(zip_get_error(archive.get())));
        std::string name = raw;
        if (auto reason = escaping_entry_reason(name))
            return fail("the update archive's entry \"" + name + "\" would leave the folder (" + *reason + ")");
        zip_uint8_t opsys = 0;
        zip_uint32_t attributes = 0;
        // The type bits mean something only for entries marked as made on Unix. Attributes
        // 0xA1FF0000 shift down to 0xA1FF, which is octal 0120777, a link.
        if (zip_file_get_external_attributes(archive.get(), static_cast<zip_uint64_t>(i), 0, &opsys,
                                             &attributes) == 0 &&
            opsys == ZIP_OPSYS_UNIX && ((attributes >> 16) & unix_file_type) == unix_symbolic_link)
            return fail("the update archive's entry \"" + name + "\" is a symbolic link");
        // Names are compared byte for byte, so "a" and "a/" both pass here. That clash surfaces
        // while writing, when make_folders or NewFile::create finds the other entry in the way.
        if (!seen.insert(name).second)
            return fail(duplicate_refusal(name));
        zip_stat_t st;
        zip_stat_init(&st);
        if (zip_stat_index(archive.get(), static_cast<zip_uint64_t>(i), ZIP_FL_ENC_RAW, &st) != 0 ||
            !(st.valid & ZIP_STAT_SIZE) || !(st.valid & ZIP_STAT_COMP_SIZE))
            return fail(zip_error_strerror(zip_get_error(archive.get())));
        // The division drops the remainder: 201 MiB packed into 1 MiB is refused, 200 MiB is not.
        // The max keeps a packed size of zero from dividing by zero.
        if (st.size > ratio_floor_bytes && st.size / std::max<std::uint64_t>(st.comp_size, 1) > max_compression_ratio)
            return fail("the update archive's entry \"" + name + "\" is compressed more than " +
                        std::to_string(max_compression_ratio) + " to 1");
        // A header can declare a size near 2^64, which would wrap the sum to a small number.
        // Capping each addend at one byte over the limit still trips the next check, and since
        // `total` was within 4 GiB before, the sum stays below about 8 GiB.
        total += std::min<std::uint64_t>(st.size, max_unpacked_bytes + 1);
        if (total > max_unpacked_bytes)
            return fail("the update archive unpacks to more than " + std::to_string(max_unpacked_bytes >> 30) + " GiB");
        names.push_back(std::move(name));
        sizes.push_back(st.size);
    }
    // No capped size gets this far, so `total` is the exact sum of the declared sizes.
    if (auto room = check_free_space(folder, total); !room) return room;

    std::vector<char> buffer(1 << 20);
    for (zip_int64_t i = 0; i < count; ++i) {
        const std::string& name = names[static_cast<std::size_t>(i)];
        fs::path relative(name);
        // back() is valid because the first pass refused empty names. A trailing slash marks a
        // folder entry, which has no content to write.
        if (name.back() == '/') {
            if (auto r = make_folders(folder, relative); !r) return r;
            continue;
        }
        // An archive need not list its folders: "bin/app.exe" may come without "bin/". For a name
        // at the top level the parent path is empty and nothing is made.
        if (auto r = make_folders(folder, relative.parent_path()); !r) return r;
        if (auto r = extract_entry(archive.get(), static_cast<zip_uint64_t>(i), folder / relative,
                                   sizes[static_cast<std::size_t>(i)], buffer);
            !r)
            return r;
    }
    return {};
}

Expected<SavedPackage> save_package(std::span<const std::uint8_t> bytes, const fs::path& temp_dir,
                                    std::string_view product, std::string_view version,
                                    const NameSuffixSource& suffix) {
    auto kind = package_kind(bytes);
    if (!kind) return std::unexpected(kind.error());
    // For a ZIP the packed size says little about the room needed, so extract_zip makes this check
    // with the unpacked total.
    if (*kind != PackageKind::zip) {
        if (auto room = check_free_space(temp_dir, bytes.size()); !room) return std::unexpected(room.error());
    }
    auto folder = create_private_folder(temp_dir, product, version, suffix);
    if (!folder) return std::unexpected(folder.error());

    // The lambda gathers every failure after the folder exists into one result, so the removal
    // below covers them all. A new step that writes into the folder belongs inside it.
    auto saved = [&]() -> Expected<SavedPackage> {
        if (*kind == PackageKind::zip) {
            if (auto r = extract_zip(bytes, *folder); !r) return std::unexpected(r.error());
            auto found = find_installer(*folder);
            if (!found) return std::unexpected(found.error());
            // The kind reported is that of the installer found, not zip.
            return SavedPackage{*folder, found->path, found->kind};
        }
        std::string name = std::string(product) + "-" + std::string(version) + "-installer" +
                           (*kind == PackageKind::setup_program       ? ".exe"
                            : *kind == PackageKind::installer_package ? ".msi"
                                                                      : ".deb");
        fs::path file = *folder / name;
        if (auto r = write_new_file(file, bytes); !r) return std::unexpected(r.error());
        return SavedPackage{*folder, file, *kind};
    }();
    if (!saved) {
        // A failed save leaves no half-written folder behind; the folder is ours alone.
        std::error_code ec;
        // The removal's own error is dropped so that the caller sees why the save failed.
        fs::remove_all(*folder, ec);
    }
    return saved;
}

}  // namespace corvane::update
