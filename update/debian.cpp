// Debian versions, the control file of a package, and the control check (see debian.h).
#include "update/debian.h"

#include <archive.h>
#include <archive_entry.h>

#include <algorithm>
#include <memory>
#include <vector>

namespace corvane::update::debian {

// Builds the text that check_control compares with a package's Version field. The prerelease goes
// after a tilde, because compare_part ranks a tilde below the end of the text: 1.2.0-beta.1+5
// becomes 1.2.0~beta.1+5 and sorts before 1.2.0.
Expected<std::string> version_text(const semver::Version& version) {
    auto join = [&](const std::vector<std::string>& ids) -> std::optional<std::string> {
        std::string out;
        for (const auto& id : ids) {
            // split takes the last hyphen as the start of a revision, so a hyphen inside an
            // identifier would be read as a different version. An empty list of identifiers is no
            // failure: it gives an empty text, and its separator is then left out.
            if (id.find('-') != std::string::npos) return std::nullopt;
            if (!out.empty()) out += '.';
            out += id;
        }
        return out;
    };
    std::string text = std::to_string(version.major) + "." + std::to_string(version.minor) + "." +
                       std::to_string(version.patch);
    auto pre = join(version.prerelease);
    auto build = join(version.build);
    if (!pre || !build) return fail("the version " + version.text() + " has no Debian form (an identifier holds a hyphen)");
    if (!pre->empty()) text += "~" + *pre;
    if (!build->empty()) text += "+" + *build;
    return text;
}

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_alpha(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// dpkg's weight of a character in a non-digit run: a tilde before everything, even the end;
// then the end (and digits, which end the run); then letters; then every other character.
int order(char c) {
    // A digit weighs the same as the end of the text, so a run that stops at a digit and one that
    // stops at the end compare as equal here.
    if (is_digit(c)) return 0;
    if (is_alpha(c)) return static_cast<unsigned char>(c);
    if (c == '~') return -1;
    // Letters weigh at most 122, so adding 256 puts every other character after them. The cast
    // keeps bytes above 127 from turning negative and sorting with the tilde.
    if (c) return static_cast<unsigned char>(c) + 256;
    return 0;
}

// dpkg's comparison of one part (upstream version or revision): non-digit runs by weight,
// digit runs as numbers, alternately.
int compare_part(std::string_view a, std::string_view b) {
    std::size_t i = 0, j = 0;
    auto at = [](std::string_view s, std::size_t k) { return k < s.size() ? s[k] : '\0'; };
    while (i < a.size() || j < b.size()) {
        // Goes on while either side still has a non-digit; the side that has run out weighs 0. For
        // 1.0~rc1 against 1.0, the tilde gives -1 against 0, so the first is older.
        while ((i < a.size() && !is_digit(a[i])) || (j < b.size() && !is_digit(b[j]))) {
            int ac = order(at(a, i)), bc = order(at(b, j));
            if (ac != bc) return ac - bc;
            ++i;
            ++j;
        }
        while (at(a, i) == '0') ++i;
        while (at(b, j) == '0') ++j;
        // Digit runs are compared without converting them, so their length cannot overflow a
        // number. With leading zeros gone, the longer run is the larger; the first differing digit
        // decides only between runs of equal length. For 10 against 9, first_diff is -8, but the
        // digit left over in the first run returns 1.
        int first_diff = 0;
        while (is_digit(at(a, i)) && is_digit(at(b, j))) {
            if (!first_diff) first_diff = at(a, i) - at(b, j);
            ++i;
            ++j;
        }
        if (is_digit(at(a, i))) return 1;
        if (is_digit(at(b, j))) return -1;
        if (first_diff) return first_diff;
    }
    return 0;
}

// The views point into the text given to split, so that text must outlive them. Without a colon
// the epoch is 0, and without a hyphen the revision is empty, which compare_part finds equal to a
// revision of 0.
struct Parts {
    unsigned long long epoch = 0;
    std::string_view upstream;
    std::string_view revision;
};

Parts split(std::string_view v) {
    Parts p;
    if (std::size_t colon = v.find(':'); colon != std::string_view::npos) {
        for (char c : v.substr(0, colon)) {
            // The size test comes before the multiplication, so the epoch is at most 100000000
            // when it is multiplied by ten and cannot overflow.
            if (!is_digit(c) || p.epoch > 100000000ULL) {
                p.epoch = 0;
                break;
            }
            p.epoch = p.epoch * 10 + static_cast<unsigned>(c - '0');
        }
        v.remove_prefix(colon + 1);
    }
    // The search runs from the end because an upstream version may itself hold hyphens: 1.2-3-4
    // splits into upstream 1.2-3 and revision 4.
    if (std::size_t dash = v.rfind('-'); dash != std::string_view::npos) {
        p.revision = v.substr(dash + 1);
        v = v.substr(0, dash);
    }
    p.upstream = v;
    return p;
}

}  // namespace

// Callers may rely on the sign of the result but not on its size. The epoch outranks everything
// else, so 1:1.0 is newer than 2.0; the revision matters only when the upstream parts are equal.
int compare_versions(std::string_view a, std::string_view b) {
    Parts pa = split(a), pb = split(b);
    if (pa.epoch != pb.epoch) return pa.epoch < pb.epoch ? -1 : 1;
    if (int c = compare_part(pa.upstream, pb.upstream)) return c;
    return compare_part(pa.revision, pb.revision);
}

// Gives Debian's name for a machine architecture. A name outside this list yields nullopt, so the
// caller has to handle an unsupported machine.
std::optional<std::string> architecture(std::string_view arch) {
    if (arch == "x86_64") return "amd64";
    if (arch == "aarch64") return "arm64";
    if (arch == "i686" || arch == "i386") return "i386";
    return std::nullopt;
}

// Looks at just the first 68 bytes, the magic and one member header, so it is cheap on a large
// package. It does not show that the rest can be read; read_control finds that out.
bool is_debian_package(std::span<const std::uint8_t> bytes) {
    static constexpr std::string_view magic = "!<arch>\n";
    static constexpr std::string_view first = "debian-binary";
    constexpr std::size_t header = 60;  // an ar member's header
    if (bytes.size() < magic.size() + header) return false;
    std::string_view text(reinterpret_cast<const char*>(bytes.data()), magic.size() + header);
    if (!text.starts_with(magic)) return false;
    // The 16-byte name field: the name, a "/" in the GNU form, spaces to fill it.
    std::string_view name = text.substr(magic.size(), 16);
    if (!name.starts_with(first)) return false;
    // What follows the name must be padding, so a longer name such as debian-binary2 is refused.
    std::string_view rest = name.substr(first.size());
    if (rest.starts_with('/')) rest.remove_prefix(1);
    if (rest.find_first_not_of(' ') != std::string_view::npos) return false;
    // The header ends with "`\n".
    return text.substr(magic.size() + 58, 2) == "`\n";
}

namespace {

struct ArchiveFree {
    void operator()(archive* a) const { archive_read_free(a); }
};
using ArchivePtr = std::unique_ptr<archive, ArchiveFree>;

// The message belongs to the archive, so it is copied into the Error before the reader is freed.
Error unreadable(archive* a) {
    const char* message = a ? archive_error_string(a) : nullptr;
    return Error{std::string("the update package is not a readable Debian package: ") +
                 (message ? message : "the archive could not be read")};
}

// The whole data of the current entry, at most `limit` bytes (more fails with `too_large`).
Expected<std::string> read_entry(archive* a, std::size_t limit, std::string_view too_large) {
    std::string data;
    char buffer[16384];
    while (true) {
        la_ssize_t n = archive_read_data(a, buffer, sizeof buffer);
        if (n < 0) return std::unexpected(unreadable(a));
        if (n == 0) return data;
        // The test comes before the append, so the data held stays within the limit: with a limit
        // of 64, an entry of 64 bytes passes and one of 65 fails. The bytes are counted as read,
        // not taken from the size the entry's header claims.
        if (data.size() + static_cast<std::size_t>(n) > limit) return fail(std::string(too_large));
        data.append(buffer, static_cast<std::size_t>(n));
    }
}

std::string trim(std::string_view s) {
    std::size_t b = s.find_first_not_of(" \t\r");
    if (b == std::string_view::npos) return {};
    std::size_t e = s.find_last_not_of(" \t\r");
    return std::string(s.substr(b, e - b + 1));
}

// The sizes are compared first, which keeps std::equal from reading past the end of b. Only ASCII
// letters are folded, independent of the locale.
bool same_field_name(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; };
               return lower(x) == lower(y);
           });
}

// The fields of the control file's first paragraph (continuation lines are not needed here).
Expected<Control> parse_control(std::string_view text) {
    Control control;
    bool have_package = false, have_version = false, have_arch = false;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        std::string_view line = text.substr(start, end == std::string_view::npos ? end : end - start);
        start = end == std::string_view::npos ? text.size() : end + 1;
        // Blank lines before the first wanted field are skipped; after one is found, a blank line
        // ends the reading, so fields of a later paragraph cannot replace these. Past this test
        // the line is not empty, which line.front() below needs.
        if (trim(line).empty()) {
            if (have_package || have_version || have_arch) break;  // the end of the paragraph
            continue;
        }
        if (line.front() == ' ' || line.front() == '\t' || line.front() == '#') continue;
        std::size_t colon = line.find(':');
        if (colon == std::string_view::npos) continue;
        std::string_view name = line.substr(0, colon);
        std::string value = trim(line.substr(colon + 1));
        // If a field is repeated, the last value wins. An empty value still counts as present;
        // judging the values is left to check_control.
        if (same_field_name(name, "Package")) control.package = value, have_package = true;
        else if (same_field_name(name, "Version")) control.version = value, have_version = true;
        else if (same_field_name(name, "Architecture")) control.architecture = value, have_arch = true;
    }
    if (!have_package) return fail("the update package's control file has no Package field");
    if (!have_version) return fail("the update package's control file has no Version field");
    if (!have_arch) return fail("the update package's control file has no Architecture field");
    return control;
}

// A reader over bytes in memory with the given formats and filters.
Expected<ArchivePtr> open_memory(const void* data, std::size_t size, bool tar) {
    // libarchive reads from the caller's memory without copying it, so the data must outlive the
    // returned reader.
    ArchivePtr a(archive_read_new());
    if (!a) return fail("the update package is not a readable Debian package: out of memory");
    // The inner tar may be compressed in different ways, so every filter is enabled and libarchive
    // detects the right one. The outer ar reader gets no filters, so its members come out as
    // stored.
    if (tar) {
        archive_read_support_format_tar(a.get());
        archive_read_support_filter_all(a.get());
    } else {
        archive_read_support_format_ar(a.get());
    }
    if (archive_read_open_memory(a.get(), data, size) != ARCHIVE_OK) return std::unexpected(unreadable(a.get()));
    return a;
}

// Hands each entry's name (without a leading "./") to `visit` until it gives a result; the
// end of the archive means that there is no control file.
template <class Visit>
Expected<Control> walk(archive* a, Visit visit) {
    archive_entry* entry = nullptr;
    while (true) {
        int r = archive_read_next_header(a, &entry);
        if (r == ARCHIVE_EOF) return fail("the update package holds no control file");
        // A warning still leaves a usable entry, so the walk goes on; any other result ends it
        // with an error.
        if (r != ARCHIVE_OK && r != ARCHIVE_WARN) return std::unexpected(unreadable(a));
        const char* path = archive_entry_pathname(entry);
        std::string_view name = path ? path : "";
        if (name.starts_with("./")) name.remove_prefix(2);
        // An empty optional from visit means "go on to the next entry". A filled one ends the
        // walk, whether it holds the control data or an error.
        if (std::optional<Expected<Control>> done = visit(name, entry)) return std::move(*done);
    }
}

Expected<Control> control_from_tar(std::string_view tar) {
    auto a = open_memory(tar.data(), tar.size(), true);
    if (!a) return std::unexpected(a.error());
    archive* reader = a->get();
    return walk(reader, [reader](std::string_view name, archive_entry* entry) -> std::optional<Expected<Control>> {
        // A directory or link named control is passed over, since it has no text to parse.
        if (name != "control" || archive_entry_filetype(entry) != AE_IFREG) return std::nullopt;
        auto text = read_entry(reader, max_control_file_bytes, "the update package's control file is larger than 1 MiB");
        if (!text) return std::unexpected(text.error());
        return parse_control(*text);
    });
}

}  // namespace

// Reads a package in two layers: the outer ar is walked to its control.tar member, which is held
// in memory and walked in turn for the control file. The data archive is not unpacked.
Expected<Control> read_control(std::span<const std::uint8_t> bytes) {
    if (!is_debian_package(bytes)) return fail("invalid updater binary format");
    auto a = open_memory(bytes.data(), bytes.size(), false);
    if (!a) return std::unexpected(a.error());
    archive* reader = a->get();
    bool first = true;
    return walk(reader, [&](std::string_view name, archive_entry*) -> std::optional<Expected<Control>> {
        // The first member must be debian-binary with a 2.x format, so this is settled before any
        // other member is considered.
        if (first) {
            first = false;
            auto format = read_entry(reader, 64, "the update package's debian-binary member is too long");
            if (!format) return std::unexpected(format.error());
            if (name != "debian-binary" || !format->starts_with("2."))
                return fail("the update package is not a readable Debian package: its format is not 2.x");
            return std::nullopt;
        }
        // The prefix match accepts whatever compression suffix the member has, such as
        // control.tar.gz or control.tar.xz.
        if (!name.starts_with("control.tar")) return std::nullopt;
        auto tar = read_entry(reader, max_control_archive_bytes,
                              "the update package's control archive is larger than 16 MiB");
        if (!tar) return std::unexpected(tar.error());
        return control_from_tar(*tar);
    });
}

// Package and architecture are checked first, then the version against the offer, and last against
// the running version. The first mismatch is the one reported.
Expected<void> check_control(const Control& control, const Expectation& expected) {
    if (control.package != expected.package)
        return fail("The update package is " + control.package + " but this program is " + expected.package +
                    ". The endpoint response may have been tampered with to install a different program.");
    if (control.architecture != expected.architecture)
        return fail("The update package is built for the architecture " + control.architecture +
                    " but this system is " + expected.architecture + ".");
    auto offered = version_text(expected.offered);
    if (!offered) return std::unexpected(offered.error());
    // The texts must be identical, not just equal in order: for an offer of 1.2.0, a package
    // marked 1.2.0-0 is refused although compare_versions finds the two equal.
    if (control.version != *offered)
        return fail("The update package has version " + control.version +
                    " but the update endpoint announced version " + expected.offered.text() + " (" + *offered +
                    "). The endpoint response may have been tampered with to force installing a different release.");
    auto current = version_text(expected.current);
    if (!current) return std::unexpected(current.error());
    // Refuses a reinstall as well as a downgrade. Debian order counts the build part, unlike
    // semver precedence: 1.2.0+1 passes as newer than 1.2.0, while 1.2.0~beta.1 does not.
    if (compare_versions(control.version, *current) <= 0)
        return fail("The update package's version " + control.version + " is not newer than the running version " +
                    *current + ".");
    return {};
}

}  // namespace corvane::update::debian
