// The update manifest as the update server sends it, and the decisions taken on it: the
// endpoint's placeholders, reading the JSON with its exact error texts, whether its version is
// newer than the running one, and which package entry fits this system. Platform facts are
// values (the Windows build's "windows"/"x86_64"/"nsis", this Linux build's "linux"/"x86_64"
// with no installer kind), so every platform's choice is tested on every platform.
#pragma once

#include "base/error.h"
#include "base/semver.h"

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace corvane::update {

struct PlatformEntry {
    std::string url;        // absolute URL of the package
    std::string signature;  // Base64 of its minisign signature file
    friend bool operator==(const PlatformEntry&, const PlatformEntry&) = default;
};

struct Manifest {
    semver::Version version;
    std::optional<std::string> notes;
    std::optional<std::string> pub_date;                          // RFC 3339, as sent
    std::optional<std::map<std::string, PlatformEntry>> platforms;
    std::optional<PlatformEntry> flat;                            // set exactly when platforms is not
};

// What the entry choice needs to know about the system.
struct TargetFacts {
    std::string os;                             // "windows", "linux"
    std::string arch;                           // "x86_64"
    std::optional<std::string> installer_kind;  // "nsis", "msi"; none recorded on Linux
};

// Bounds on what the update server sends: the manifest is read up to this many bytes (the
// transfer is cut beyond it), and a version text longer than this fails at the manifest.
inline constexpr std::size_t max_manifest_bytes = std::size_t{1} << 20;
inline constexpr std::size_t max_version_length = 256;
inline constexpr char manifest_too_large[] = "the update manifest is larger than 1 MiB";

// Reads a manifest: strict JSON (the JSON reader's message on failure), "version" (or
// "name") with leading "v"s removed, optional "notes" and "pub_date" ("invalid value for
// `pub_date`: ..."), and either "platforms" or the flat "url" and "signature" ("the `url`
// field was not set on the updater response", likewise for `signature`). The text is one JSON
// value and nothing after it: a NUL byte anywhere (the JSON reader would take it for the end
// and ignore what follows) fails with "the update manifest holds a NUL byte", and a version
// text longer than max_version_length fails before it is read as a version.
Expected<Manifest> parse_manifest(std::string_view json_text);

// The target keys tried, in order: "{os}-{arch}-{kind}" (only when a kind is recorded), then
// "{os}-{arch}".
std::vector<std::string> target_keys(const TargetFacts& facts);

// The entry for this system: the flat manifest's own, or the first target key present in
// "platforms"; otherwise "None of the fallback platforms `[...]` were found in the response
// `platforms` object"). The text must be one JSON value and nothing after it: a NUL byte
// (which the JSON reader takes for the end) fails with its own text, as does a version text of
// more than max_version_length characters.
Expected<PlatformEntry> select_entry(const Manifest& manifest, const TargetFacts& facts);

// Replaces the endpoint's placeholders, percent-encoded forms ("%7B%7B", "%7D%7D") first:
// {{current_version}} (control characters and "+" percent-encoded), {{target}}, {{arch}} and
// {{bundle_type}} (the installer kind, "unknown" when none is recorded).
std::string manifest_address(std::string_view endpoint, const semver::Version& current,
                             const TargetFacts& facts);

}  // namespace corvane::update
