// Fuzz target for base/url and base/form_urlencoded. For any input bytes:
//   - parsing never crashes (the sanitizers watch memory and undefined behaviour);
//   - a parsed URL's href is ASCII and parses back to the same URL: parse(href(parse(x))) ==
//     parse(x), on its own and resolved against a special and a non-special base. A URL that
//     came out differently the second time would be one whose checked form is not what the
//     engine is handed;
//   - the form-urlencoded reader's pairs serialize and read back to the same pairs.
// A violation prints the input and aborts, which libFuzzer reports as a finding.
#include "base/form_urlencoded.h"
#include "base/url.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

namespace {

using corvane::url::Url;

[[noreturn]] void report(const char* what, std::string_view input, const std::string& detail) {
    std::fprintf(stderr, "property violated: %s\ninput: %.*s\n%s\n", what, static_cast<int>(input.size()),
                 input.data(), detail.c_str());
    std::abort();
}

void check_round_trip(std::string_view input, const Url& url) {
    std::string href = url.href();
    for (char c : href) {
        if (static_cast<unsigned char>(c) >= 0x80)
            report("href is not ASCII", input, "href: " + href);
    }
    auto again = corvane::url::parse(href);
    if (!again)
        report("href does not parse", input, "href: " + href);
    if (!(*again == url))
        report("parse(href(parse(x))) != parse(x)", input, "href: " + href + "\nreparsed: " + again->href());
    // The getters and the origin must cope with whatever parsed.
    (void)url.origin().serialize();
    (void)url.path();
}

const Url& special_base() {
    static const Url base = *corvane::url::parse("https://user:pw@example.com:8443/a/b/c?q#f");
    return base;
}

const Url& non_special_base() {
    static const Url base = *corvane::url::parse("corvane://auth/a/b?q#f");
    return base;
}

const Url& file_base() {
    static const Url base = *corvane::url::parse("file:///C:/dir/file");
    return base;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view input(reinterpret_cast<const char*>(data), size);

    if (auto url = corvane::url::parse(input))
        check_round_trip(input, *url);
    for (const Url* base : {&special_base(), &non_special_base(), &file_base()}) {
        if (auto url = corvane::url::parse(input, *base))
            check_round_trip(input, *url);
    }

    auto pairs = corvane::form_urlencoded::parse(input);
    auto serialized = corvane::form_urlencoded::serialize(pairs);
    if (corvane::form_urlencoded::parse(serialized) != pairs)
        report("form pairs do not read back", input, "serialized: " + serialized);
    return 0;
}
