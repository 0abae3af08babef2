// Debian packages: the Debian form of versions (and its order, against dpkg itself over the
// semver conformance data), the package kind, the control file of real packages made by
// dpkg-deb and of damaged ones, and the control check.
#include "base/semver.h"
#include "tests/support/update_fixtures.h"
#include "update/debian.h"
#include "update/package.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fstream>
#include <set>

namespace {

using namespace corvane;
using namespace corvane::update;
using corvane::testing::TempDir;

// The span views the string's own storage without copying, so the string must outlive its use. A
// temporary works only inside the one full expression, as in the calls that wrap ar_archive
// directly.
std::span<const std::uint8_t> bytes(const std::string& s) {
    return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

// Text that does not parse is recorded as a test failure and a default version is returned, so the
// caller goes on. EXPECT is needed here because gtest's ASSERT macros work only in functions
// returning void.
semver::Version v(std::string_view text) {
    auto parsed = semver::parse(text);
    EXPECT_TRUE(parsed) << text;
    return parsed.value_or(semver::Version{});
}

// An ar archive of the given members, written by hand (the common format dpkg-deb writes).
std::string ar_archive(const std::vector<std::pair<std::string, std::string>>& members) {
    // The global magic is 8 bytes, so the first member header starts at offset 8.
    std::string out = "!<arch>\n";
    for (const auto& [name, data] : members) {
        char header[61];
        // The fields are 16 + 12 + 6 + 6 + 8 + 10 characters plus the two end characters, 60 in
        // all, and the terminating null makes 61. The widths are minimums: a name over 16
        // characters would shift the later fields and have the header's end cut off.
        std::snprintf(header, sizeof header, "%-16s%-12s%-6s%-6s%-8s%-10zu`\n", name.c_str(), "0", "0", "0",
                      "100644", data.size());
        // The length is given so that the null written by snprintf stays out of the archive.
        out.append(header, 60);
        out += data;
        // Members start at even offsets. The padding byte is not counted in the size field: "obj"
        // has size 3 and takes 4 bytes, while "2.0\n" needs no padding.
        if (data.size() % 2) out += '\n';
    }
    return out;
}

// Asks dpkg for each relation in turn and takes the first that exits with 0. A false relation and
// a dpkg that fails look alike here, so only when all three are refused is it a failure. The 2
// then returned equals no expected sign, so the caller's comparison fails too.
int dpkg_compare(const std::string& a, const std::string& b) {
    for (auto [op, result] : {std::pair{"lt", -1}, {"eq", 0}, {"gt", 1}})
        if (corvane::testing::run_command({"dpkg", "--compare-versions", a, op, b}).exit_code == 0) return result;
    ADD_FAILURE() << "dpkg could not compare " << a << " and " << b;
    return 2;
}

// Reduces a comparison result of whatever size to -1, 0 or 1, the values dpkg_compare and the
// conformance data use.
int sign(int x) { return (x > 0) - (x < 0); }

TEST(DebianVersion, SemanticVersionsMapToDebianForms) {
    // The hyphen that opens a pre-release becomes a tilde, which dpkg sorts before the end of the
    // text, so 0.2.0~beta.1 comes before 0.2.0. Build metadata keeps its plus sign. A hyphen
    // within an identifier, as in x-y-z or build-1, leaves the version without a form.
    struct Case {
        const char* semver;
        const char* debian;  // nullptr: no Debian form
    } cases[] = {
        {"0.2.0", "0.2.0"},
        {"0.2.0-beta.1", "0.2.0~beta.1"},
        {"1.0.0-rc.1+build.5", "1.0.0~rc.1+build.5"},
        {"0.1.0+2", "0.1.0+2"},
        {"1.0.0-0A.is.legal", "1.0.0~0A.is.legal"},
        {"1.0.0-x-y-z.--", nullptr},
        {"1.0.0+build-1", nullptr},
    };
    for (const auto& c : cases) {
        auto mapped = debian::version_text(v(c.semver));
        if (c.debian) {
            // gtest evaluates the streamed text only when the assertion fails, so error() is not
            // called on a result that holds a value. The ASSERT also guards the dereference on the
            // next line.
            ASSERT_TRUE(mapped) << c.semver << ": " << mapped.error().message;
            EXPECT_EQ(*mapped, c.debian);
        } else {
            ASSERT_FALSE(mapped) << c.semver;
            EXPECT_EQ(mapped.error().message,
                      std::string("the version ") + c.semver + " has no Debian form (an identifier holds a hyphen)");
        }
    }
}

// Every valid version of the conformance data has a Debian form that dpkg accepts, or none
// because of a hyphen; and the order of the Debian forms is the semantic order, as dpkg sees
// it and as compare_versions sees it, over every comparison and precedence chain of the data.
TEST(DebianVersion, OrderOfMappedVersionsAgreesWithDpkgOverTheConformanceData) {
    // The macro must expand to a string literal, since it is joined to the path at compile time.
    // If the file cannot be opened, parse throws on the empty input and the test fails.
    std::ifstream in(CORVANE_TESTDATA "/semver/cases.json");
    auto data = nlohmann::json::parse(in);
    int with_form = 0;
    for (const auto& c : data["valid"]) {
        auto mapped = debian::version_text(v(semver::strip_leading_v(c["version"].get<std::string>())));
        if (!mapped) continue;
        ++with_form;
        EXPECT_EQ(corvane::testing::run_command({"dpkg", "--validate-version", *mapped}).exit_code, 0) << *mapped;
    }
    // Versions without a form are skipped above, so this floor keeps the test from passing when
    // nearly everything is refused.
    EXPECT_GT(with_form, 40);

    // Each entry holds two versions and the expected sign of comparing the first with the second.
    std::vector<std::tuple<std::string, std::string, int>> pairs;
    for (const auto& c : data["compare"])
        pairs.emplace_back(c["a"].get<std::string>(), c["b"].get<std::string>(), c["cmp"].get<int>());
    for (const auto& chain : data["precedence_chains"]) {
        const auto& list = chain["chain"];
        // A chain is in ascending order, so each neighbouring pair must compare as -1: a, b, c
        // gives (a, b) and (b, c). Writing i + 1 < size, not i < size - 1, keeps an empty chain
        // from wrapping the unsigned size.
        for (std::size_t i = 0; i + 1 < list.size(); ++i)
            pairs.emplace_back(list[i].get<std::string>(), list[i + 1].get<std::string>(), -1);
    }
    int compared = 0;
    for (const auto& [a, b, expected] : pairs) {
        auto da = debian::version_text(v(semver::strip_leading_v(a)));
        auto db = debian::version_text(v(semver::strip_leading_v(b)));
        if (!da || !db) continue;
        ++compared;
        // Both comparisons are held to the same expected sign, so a failure shows which side
        // departs: dpkg's reading of the mapped text, or compare_versions.
        EXPECT_EQ(dpkg_compare(*da, *db), expected) << a << " vs " << b << " as " << *da << " vs " << *db;
        EXPECT_EQ(sign(debian::compare_versions(*da, *db)), expected) << *da << " vs " << *db;
    }
    EXPECT_GT(compared, 40);
}

// compare_versions is dpkg's order also where the semantic order differs (digits inside an
// identifier, an identifier that is a prefix of another) and for epochs and revisions.
TEST(DebianVersion, CompareVersionsIsDpkgsOrder) {
    // Every version meets every other in both orders and also itself, 18 x 18 = 324 pairs. Among
    // them 001.2 equals 1.2 because leading zeros do not count, the epoch puts 1:0.1 above all the
    // rest, and 1.0.0~~ < 1.0.0~ < 1.0.0.
    const char* versions[] = {"1.0.0~rc9", "1.0.0~rc10", "1.0.0~alpha1", "1.0.0~alpha.1", "1.0.0~~", "1.0.0~",
                              "1.0.0",     "1.0.0+0",    "1.0.0+0.0",    "1.0.0.0",       "1:0.1",   "0.1-1",
                              "0.1-1.1",   "0.1-a",      "1.0.0+b",      "1.0.0a",        "001.2",   "1.2"};
    for (const char* a : versions)
        for (const char* b : versions)
            EXPECT_EQ(sign(debian::compare_versions(a, b)), dpkg_compare(a, b)) << a << " vs " << b;
}

class DebianPackage : public ::testing::Test {
protected:
    // Returns the package's bytes, not its path, so that tests can cut them short. If the package
    // cannot be made, the failure is recorded and the result is empty.
    std::string deb(const std::string& package = "corvane-desktop", const std::string& version = "0.2.0",
                    const std::string& arch = "amd64") {
        auto path = corvane::testing::make_deb(dir_.path(), package, version, arch);
        EXPECT_TRUE(path) << path.error().message;
        return path ? corvane::testing::read_file(*path) : std::string();
    }
    std::string tar_gz(const std::vector<std::pair<std::string, std::string>>& files) {
        // The counter gives each call a directory of its own, so files of an earlier archive are
        // not mixed in.
        auto tree = dir_.path() / ("tar" + std::to_string(++count_));
        std::filesystem::create_directories(tree);
        // With -C and bare file names the entries are stored as "control", without the temporary
        // path. The output lies in the same directory but is not among the names given, so it does
        // not end up inside itself.
        std::vector<std::string> argv = {"tar", "-czf", (tree / "out.tar.gz").string(), "-C", tree.string()};
        for (const auto& [name, data] : files) {
            corvane::testing::write_file(tree / name, data);
            argv.push_back(name);
        }
        // tar refuses to create an archive when no names are given; an empty list file makes it
        // write a valid empty one.
        if (files.empty()) argv.push_back("--files-from=/dev/null");
        EXPECT_EQ(corvane::testing::run_command(argv).exit_code, 0);
        return corvane::testing::read_file(tree / "out.tar.gz");
    }
    TempDir dir_;
    int count_ = 0;
};

TEST_F(DebianPackage, KindIsToldByTheArArchiveAndItsFirstMember) {
    const std::string real = deb();
    // The 40 bytes of the last case are the 8 of the magic and 32 of the 60-byte header: the name
    // field is whole, yet the data must still be refused.
    struct Case {
        const char* what;
        std::string data;
        bool debian;
    } cases[] = {
        {"a package made by dpkg-deb", real, true},
        {"debian-binary in the GNU form", ar_archive({{"debian-binary/", "2.0\n"}}), true},
        {"an ar archive of something else", ar_archive({{"libfoo.o", "obj"}, {"debian-binary", "2.0\n"}}), false},
        {"a longer first name", ar_archive({{"debian-binaryX", "2.0\n"}}), false},
        {"the magic alone", "!<arch>\n", false},
        {"the first header cut short", real.substr(0, 40), false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(debian::is_debian_package(bytes(c.data)), c.debian) << c.what;
        auto kind = package_kind(bytes(c.data));
        if (c.debian) {
            ASSERT_TRUE(kind) << c.what;
            EXPECT_EQ(*kind, PackageKind::debian_package) << c.what;
        } else {
            ASSERT_FALSE(kind) << c.what;
            EXPECT_EQ(kind.error().message, "invalid updater binary format") << c.what;
        }
    }
}

TEST_F(DebianPackage, ControlFileIsReadFromRealAndRefusedFromDamagedPackages) {
    const std::string real = deb("corvane-desktop", "0.2.0~beta.1", "amd64");
    auto control = debian::read_control(bytes(real));
    ASSERT_TRUE(control) << control.error().message;
    EXPECT_EQ(control->package, "corvane-desktop");
    EXPECT_EQ(control->version, "0.2.0~beta.1");
    EXPECT_EQ(control->architecture, "amd64");

    const std::string control_text = "Package: corvane-desktop\nVersion: 0.2.0\nArchitecture: amd64\n";
    // The second cut falls after the magic (8), the first header (60), its data (4), the second
    // header (60) and 20 bytes of the next member, at byte 152. The hand-made archives each have
    // one thing wrong; the one of format 3.0 carries a complete control file, so only the format
    // can be the cause.
    struct Case {
        const char* what;
        std::string data;
        std::string error;  // its beginning
    } cases[] = {
        {"cut in the middle", real.substr(0, real.size() / 2), "the update package is not a readable Debian package: "},
        {"cut inside the control archive", real.substr(0, 68 + 4 + 60 + 20),
         "the update package is not a readable Debian package: "},
        {"no control archive", ar_archive({{"debian-binary", "2.0\n"}, {"data.tar.gz", tar_gz({{"x", "y"}})}}),
         "the update package holds no control file"},
        {"a control archive without control", ar_archive({{"debian-binary", "2.0\n"}, {"control.tar.gz", tar_gz({{"md5sums", ""}})}}),
         "the update package holds no control file"},
        {"a control archive that is no archive", ar_archive({{"debian-binary", "2.0\n"}, {"control.tar.gz", "garbage!"}}),
         "the update package is not a readable Debian package: "},
        {"another format", ar_archive({{"debian-binary", "3.0\n"}, {"control.tar.gz", tar_gz({{"control", control_text}})}}),
         "the update package is not a readable Debian package: its format is not 2.x"},
        {"no Version", ar_archive({{"debian-binary", "2.0\n"},
                                   {"control.tar.gz", tar_gz({{"control", "Package: corvane-desktop\nArchitecture: amd64\n"}})}}),
         "the update package's control file has no Version field"},
    };
    for (const auto& c : cases) {
        auto r = debian::read_control(bytes(c.data));
        ASSERT_FALSE(r) << c.what;
        // Only the beginning is compared, since several cases leave open what follows the colon.
        EXPECT_TRUE(r.error().message.starts_with(c.error)) << c.what << ": " << r.error().message;
    }
    // A second paragraph, folded fields and other field-name cases do not confuse the reader.
    auto folded = debian::read_control(bytes(ar_archive(
        {{"debian-binary", "2.0\n"},
         {"control.tar.gz",
          tar_gz({{"control", "package: corvane-desktop\nDescription: x\n Version: 9.9.9\nVERSION: 0.2.0\n"
                              "Architecture:  amd64 \n\nVersion: 1.0.0\n"}})}})));
    ASSERT_TRUE(folded) << folded.error().message;
    // Reading 9.9.9 would mean the indented line was taken for a field instead of a continuation
    // of Description, and 1.0.0 that the reader went on past the blank line.
    EXPECT_EQ(folded->version, "0.2.0");
    EXPECT_EQ(folded->architecture, "amd64");
}

TEST(DebianControl, ChecksNameArchitectureOfferedVersionAndNewer) {
    const debian::Expectation expected{"corvane-desktop", "amd64", v("0.2.0-beta.1"), v("0.1.0")};
    // Each case carries its own expectation so that the later ones can offer the very version the
    // package has and so reach the check against the running version. The package 0.1.0 offered as
    // 0.2.0-beta.1 fails both version checks, and its message shows that the offered version is
    // checked first.
    struct Case {
        debian::Control control;
        debian::Expectation expected;
        const char* error;  // nullptr: accepted
    } cases[] = {
        {{"corvane-desktop", "0.2.0~beta.1", "amd64"}, expected, nullptr},
        {{"corvane-desktop-other", "0.2.0~beta.1", "amd64"}, expected,
         "The update package is corvane-desktop-other but this program is corvane-desktop. The endpoint response "
         "may have been tampered with to install a different program."},
        {{"corvane-desktop", "0.2.0~beta.1", "arm64"}, expected,
         "The update package is built for the architecture arm64 but this system is amd64."},
        {{"corvane-desktop", "0.2.0~beta.1", "all"}, expected,
         "The update package is built for the architecture all but this system is amd64."},
        // An old signed package offered as the new release.
        {{"corvane-desktop", "0.1.0", "amd64"}, expected,
         "The update package has version 0.1.0 but the update endpoint announced version 0.2.0-beta.1 "
         "(0.2.0~beta.1). The endpoint response may have been tampered with to force installing a different release."},
        {{"corvane-desktop", "0.2.0-beta.1", "amd64"}, expected,
         "The update package has version 0.2.0-beta.1 but the update endpoint announced version 0.2.0-beta.1 "
         "(0.2.0~beta.1). The endpoint response may have been tampered with to force installing a different release."},
        {{"corvane-desktop", "0.0.9", "amd64"}, {"corvane-desktop", "amd64", v("0.0.9"), v("0.1.0")},
         "The update package's version 0.0.9 is not newer than the running version 0.1.0."},
        {{"corvane-desktop", "0.1.0", "amd64"}, {"corvane-desktop", "amd64", v("0.1.0"), v("0.1.0")},
         "The update package's version 0.1.0 is not newer than the running version 0.1.0."},
        // Newer by semantic order (ASCII "rc9" > "rc10") but older by dpkg's: refused, since dpkg
        // would take it for a downgrade.
        {{"corvane-desktop", "1.0.0~rc9", "amd64"}, {"corvane-desktop", "amd64", v("1.0.0-rc9"), v("1.0.0-rc10")},
         "The update package's version 1.0.0~rc9 is not newer than the running version 1.0.0~rc10."},
        {{"corvane-desktop", "0.1.0+2", "amd64"}, {"corvane-desktop", "amd64", v("0.1.0+2"), v("0.1.0")}, nullptr},
    };
    for (const auto& c : cases) {
        auto r = debian::check_control(c.control, c.expected);
        if (!c.error) {
            EXPECT_TRUE(r) << c.control.version << ": " << r.error().message;
        } else {
            ASSERT_FALSE(r) << c.control.package << " " << c.control.version << " " << c.control.architecture;
            // Messages are compared whole here, so a change of wording in check_control must be
            // repeated in the table.
            EXPECT_EQ(r.error().message, c.error);
        }
    }
}

}  // namespace
