// Fuzz target for the updater's readers of outside input: the manifest, the minisign signature
// and public-key texts, semantic versions, RFC 3339 dates, ZIP entry names, the control file
// of a Debian package and Debian versions. For any bytes:
//   - nothing crashes (the sanitizers watch memory and undefined behaviour);
//   - a version that parses writes out to a text that parses back to the same version and
//     orders equal to itself, so the offer shown and the version compared are one value;
//   - an entry name judged to stay inside the folder has no ".." component and is not absolute.
// A violation prints the input and aborts, which libFuzzer reports as a finding.
#include "base/semver.h"
#include "update/debian.h"
#include "update/manifest.h"
#include "update/minisign.h"
#include "update/package.h"
#include "update/rfc3339.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

namespace {

[[noreturn]] void report(const char* what, std::string_view input) {
    std::fprintf(stderr, "property violated: %s\ninput: %.*s\n", what, static_cast<int>(input.size()), input.data());
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view input(reinterpret_cast<const char*>(data), size);
    using namespace corvane;

    if (auto v = semver::parse(input)) {
        auto again = semver::parse(v->text());
        if (!again || *again != *v || (*again <=> *v) != 0) report("semver text round trip", input);
    }
    (void)semver::parse(semver::strip_leading_v(input));

    (void)update::parse_manifest(input);
    (void)update::parse_signature(input);
    (void)update::parse_signature_file(input);
    (void)update::parse_public_key(input);
    (void)update::parse_public_key_file(input);
    (void)update::signed_version(input);
    (void)update::check_rfc3339(input);
    (void)update::debian::read_control({data, size});
    if (update::debian::compare_versions(input, input) != 0) report("a Debian version unequal to itself", input);

    if (!update::escaping_entry_reason(input)) {
        if (input.starts_with('/') || input == ".." || input.starts_with("../") || input.ends_with("/..") ||
            input.find("/../") != std::string_view::npos || input.find('\\') != std::string_view::npos)
            report("an escaping entry name was accepted", input);
    }
    return 0;
}
