// Debian packages as the updater sees them: the Debian form of a program version, dpkg's
// version ordering, the control file of a downloaded package (read with libarchive), and the
// check that a package is this program's, for this system, at the offered version and newer
// than the running one. The signature makes a package's bytes the publisher's; this check
// makes them the package the user was asked about, so an old signed package cannot be
// replayed as a new release.
#pragma once

#include "base/error.h"
#include "base/semver.h"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace corvane::update::debian {

// The Debian version of a program version: "major.minor.patch", then "~" and the pre-release
// identifiers joined by "." (a tilde sorts before the end, so 0.2.0~beta.1 comes before
// 0.2.0 as the pre-release does), then "+" and the build identifiers joined by "." (0.1.0+2
// comes after 0.1.0, as the build metadata's tie-break does). A version without a Debian
// revision may hold no hyphen, so an identifier with one (1.0.0-x-y) has no Debian form:
// "the version {} has no Debian form (an identifier holds a hyphen)".
Expected<std::string> version_text(const semver::Version& version);

// dpkg's ordering of two Debian versions ([epoch:]upstream[-revision]): negative when a comes
// before b, zero when they are equal, positive otherwise. The texts are taken as they are; an
// epoch that is not a number counts as 0.
int compare_versions(std::string_view a, std::string_view b);

// The Debian architecture of an architecture name of the platform facts ("x86_64" is
// "amd64", "aarch64" is "arm64", "i686" is "i386"); nothing for a name it does not know.
std::optional<std::string> architecture(std::string_view arch);

// An ar archive ("!<arch>\n") whose first member is named debian-binary. The first member's
// header must be complete; the rest is read by read_control.
bool is_debian_package(std::span<const std::uint8_t> bytes);

struct Control {
    std::string package;
    std::string version;
    std::string architecture;
};

// Bounds on the control part: the control archive (which may hold maintainer scripts) and the
// control file in it.
inline constexpr std::size_t max_control_archive_bytes = std::size_t{16} << 20;
inline constexpr std::size_t max_control_file_bytes = std::size_t{1} << 20;

// Reads the fields Package, Version and Architecture of the control file: the ar archive's
// debian-binary member (format 2.x), then its control.tar[.gz|.xz|.zst] member, then the file
// "control" in it. Fails with "the update package is not a readable Debian package: " and
// the reason (libarchive's message for a truncated or damaged archive), or "the update
// package holds no control file", or "the update package's control file has no {} field".
Expected<Control> read_control(std::span<const std::uint8_t> bytes);

struct Expectation {
    std::string package;        // "corvane-desktop"
    std::string architecture;   // the Debian architecture of this system
    semver::Version offered;    // the version the user was asked about
    semver::Version current;    // the running program's
};

// Refuses a package that is not `expected`: another package name, another architecture
// ("all" included: this program's package is built for one), a Version that is not the
// offered version's Debian form, or one that dpkg would not order after the running
// version's Debian form.
Expected<void> check_control(const Control& control, const Expectation& expected);

}  // namespace corvane::update::debian
