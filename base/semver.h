// Semantic versions (semver 2.0.0): the strict parser, the normalised text form and the
// ordering the updater decides with. The ordering is semver precedence with one extension:
// when major, minor, patch and pre-release are all equal, the build metadata breaks the tie,
// compared identifier by identifier like the pre-release. So 0.1.0+2 is newer than 0.1.0,
// which is what makes a rebuilt release with new build metadata an update.
#pragma once

#include "base/error.h"

#include <compare>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace corvane::semver {

struct Version {
    std::uint64_t major = 0;
    std::uint64_t minor = 0;
    std::uint64_t patch = 0;
    std::vector<std::string> prerelease;  // dot-separated identifiers, in order
    std::vector<std::string> build;

    // The normalised text: "major.minor.patch[-pre][+build]", never a leading "v".
    std::string text() const;

    // Equal in every part, including the build metadata's exact text.
    friend bool operator==(const Version&, const Version&) = default;
    friend std::strong_ordering operator<=>(const Version& a, const Version& b);
};

// Parses exactly one semantic version; nothing before or after it, no leading "v". The
// error tells what is wrong, e.g. "invalid leading zero in minor version number".
Expected<Version> parse(std::string_view text);

// Removes every leading "v" (manifests and signed comments may write "v1.2.0" or "vv1.2.0").
std::string_view strip_leading_v(std::string_view text);

}  // namespace corvane::semver
