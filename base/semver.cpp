// Strict semver 2.0.0 parsing, its normalised text and the ordering with build metadata as
// the final tie-breaker.
#include "base/semver.h"

#include <algorithm>

namespace corvane::semver {
namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

bool is_identifier_char(char c) {
    return is_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
}

// False for an empty text, so a true result means at least one digit.
bool all_digits(std::string_view s) {
    return !s.empty() && std::all_of(s.begin(), s.end(), is_digit);
}

// One of the three numbers at `pos`; moves `pos` past it.
Expected<std::uint64_t> parse_number(std::string_view text, std::size_t& pos, const char* what) {
    std::size_t start = pos;
    while (pos < text.size() && is_digit(text[pos])) ++pos;
    if (pos == start) return fail(std::string("expected the ") + what + " version number");
    // A lone "0" is a valid number; "01" is not.
    if (pos - start > 1 && text[start] == '0')
        return fail(std::string("invalid leading zero in ") + what + " version number");
    std::uint64_t value = 0;
    for (std::size_t i = start; i < pos; ++i) {
        std::uint64_t digit = static_cast<std::uint64_t>(text[i] - '0');
        // Tested before multiplying, since unsigned overflow would wrap silently. With
        // 1844674407370955161 read so far, a next digit 5 gives exactly UINT64_MAX and passes; a 6
        // lowers the limit to ...160 and fails.
        if (value > (UINT64_MAX - digit) / 10)
            return fail(std::string("value of ") + what + " version number exceeds 64 bits");
        value = value * 10 + digit;
    }
    return value;
}

// A dot-separated identifier list (after "-" or "+"), up to `stop` or the end.
Expected<std::vector<std::string>> parse_identifiers(std::string_view text, bool prerelease) {
    const char* what = prerelease ? "pre-release" : "build metadata";
    std::vector<std::string> out;
    std::size_t start = 0;
    while (true) {
        std::size_t dot = text.find('.', start);
        // Without a further dot the count is npos and the identifier runs to the end. After a
        // trailing dot `start` equals the size, which substr allows; the result is empty and is
        // refused next, as is an empty list.
        std::string_view id = text.substr(start, dot == std::string_view::npos ? dot : dot - start);
        if (id.empty()) return fail(std::string("empty identifier in ") + what);
        if (!std::all_of(id.begin(), id.end(), is_identifier_char))
            return fail(std::string("unexpected character in ") + what + " identifier `" +
                        std::string(id) + "`");
        // Only pre-release numbers are held to this: "0" and "0a" pass, "01" fails. Build metadata
        // may carry "001", which is why compare_numeric has to cope with leading zeros.
        if (prerelease && id.size() > 1 && id[0] == '0' && all_digits(id))
            return fail("invalid leading zero in pre-release identifier `" + std::string(id) + "`");
        out.emplace_back(id);
        if (dot == std::string_view::npos) return out;
        start = dot + 1;
    }
}

// Numeric identifiers compare by value (as digit strings, so no width limit); equal values
// written with different leading zeros (possible in build metadata) order by length, so the
// ordering stays consistent with equality.
int compare_numeric(std::string_view a, std::string_view b) {
    // Keeps the last digit, so "000" becomes "0" and not an empty text.
    auto strip = [](std::string_view s) {
        std::size_t i = 0;
        while (i + 1 < s.size() && s[i] == '0') ++i;
        return s.substr(i);
    };
    std::string_view sa = strip(a), sb = strip(b);
    // Without leading zeros the longer number is the larger, so "10" ranks above "9"; at equal
    // length the text order below is also the numeric order.
    if (sa.size() != sb.size()) return sa.size() < sb.size() ? -1 : 1;
    if (int c = sa.compare(sb); c != 0) return c < 0 ? -1 : 1;
    // Reached for "1" against "01": the same value, and the shorter spelling ranks first.
    if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
    return 0;
}

// The first differing identifier decides. If one list is a prefix of the other, the shorter ranks
// lower: "alpha" comes before "alpha.1". An empty list therefore ranks below any other, which
// places 1.0.0 before 1.0.0+a.
int compare_identifiers(const std::vector<std::string>& a, const std::vector<std::string>& b) {
    std::size_t n = std::min(a.size(), b.size());
    for (std::size_t i = 0; i < n; ++i) {
        bool na = all_digits(a[i]), nb = all_digits(b[i]);
        int c = 0;
        if (na && nb) c = compare_numeric(a[i], b[i]);
        else if (na) c = -1;  // numeric identifiers rank below alphanumeric ones
        else if (nb) c = 1;
        else if (int s = a[i].compare(b[i]); s != 0) c = s < 0 ? -1 : 1;
        if (c != 0) return c;
    }
    if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
    return 0;
}

std::string join(const std::vector<std::string>& ids) {
    std::string out;
    for (std::size_t i = 0; i < ids.size(); ++i) {
        if (i) out += '.';
        out += ids[i];
    }
    return out;
}

}  // namespace

// For a version that came from parse this gives back the very text parsed: the numbers had no
// leading zeros, and the identifiers are kept as written.
std::string Version::text() const {
    std::string out = std::to_string(major) + '.' + std::to_string(minor) + '.' + std::to_string(patch);
    if (!prerelease.empty()) out += '-' + join(prerelease);
    if (!build.empty()) out += '+' + join(build);
    return out;
}

// Fields are compared from most to least significant, and the first difference decides. The build
// metadata comes last, so it matters only between versions equal in everything else.
std::strong_ordering operator<=>(const Version& a, const Version& b) {
    if (auto c = a.major <=> b.major; c != 0) return c;
    if (auto c = a.minor <=> b.minor; c != 0) return c;
    if (auto c = a.patch <=> b.patch; c != 0) return c;
    // A version with a pre-release ranks below the same version without one.
    if (a.prerelease.empty() != b.prerelease.empty())
        return a.prerelease.empty() ? std::strong_ordering::greater : std::strong_ordering::less;
    // This handles two pre-releases or two releases; in the latter case both lists are empty,
    // compare equal, and the build metadata decides.
    if (int c = compare_identifiers(a.prerelease, b.prerelease); c != 0) return c <=> 0;
    return compare_identifiers(a.build, b.build) <=> 0;
}

// Reads the three numbers from the left with one shared position, then splits the remainder into
// pre-release and build metadata. The whole text must fit; the first error found is returned and
// no partial version comes out.
Expected<Version> parse(std::string_view text) {
    if (text.empty()) return fail("empty string, expected a semver version");
    Version v;
    std::size_t pos = 0;
    // Reads one number at `pos` and, for major and minor, the dot after it. Each call continues
    // where the previous one stopped, so the calls must stay in text order.
    auto number = [&](std::uint64_t& out, const char* what, bool dot_after) -> Expected<void> {
        auto n = parse_number(text, pos, what);
        if (!n) return std::unexpected(n.error());
        out = *n;
        if (dot_after) {
            if (pos >= text.size() || text[pos] != '.')
                return fail(std::string("expected a dot after the ") + what + " version number");
            ++pos;
        }
        return {};
    };
    if (auto r = number(v.major, "major", true); !r) return std::unexpected(r.error());
    if (auto r = number(v.minor, "minor", true); !r) return std::unexpected(r.error());
    if (auto r = number(v.patch, "patch", false); !r) return std::unexpected(r.error());

    std::string_view rest = text.substr(pos);
    // The first "+" is located before any "-" is considered, because build metadata may itself
    // contain hyphens: in "1.0.0+a-b" there is no pre-release. For "1.2.3-rc.1+5" the remainder is
    // "-rc.1+5", `plus` is 5 and `pre` is "-rc.1".
    std::size_t plus = rest.find('+');
    std::string_view pre = rest.substr(0, plus);
    if (!pre.empty()) {
        if (pre[0] != '-')
            return fail("unexpected character `" + std::string(1, pre[0]) + "` after patch version number");
        auto ids = parse_identifiers(pre.substr(1), true);
        if (!ids) return std::unexpected(ids.error());
        v.prerelease = std::move(*ids);
    }
    // A bare "+" at the end still enters here and fails on the empty identifier. A second "+"
    // stays in the metadata and is refused as an unexpected character.
    if (plus != std::string_view::npos) {
        auto ids = parse_identifiers(rest.substr(plus + 1), false);
        if (!ids) return std::unexpected(ids.error());
        v.build = std::move(*ids);
    }
    return v;
}

// Removes every leading lower-case "v", so "vv1.2.3" gives "1.2.3" and "v" gives an empty text.
// parse itself accepts no such prefix. The result points into the caller's text and must not
// outlive it.
std::string_view strip_leading_v(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size() && text[i] == 'v') ++i;
    return text.substr(i);
}

}  // namespace corvane::semver
