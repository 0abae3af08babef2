// url_wpt: runs the web-platform-tests URL conformance data against base/url.
//
//     url_wpt FILE
//
// FILE is in the format of WPT's urltestdata.json (objects with input, base and the expected
// components, or failure: true) or of toascii.json (objects with input and output, checked the
// way WPT's toascii test does: through the URL constructor with "https://" + input + "/x").
// Strings in the file are comments. Every failing case is printed with the component that
// differs; the last line is "N passed, M failed". The exit status is 0 only when nothing failed
// (and at least one case ran).
//
// Hosts with non-ASCII characters go through ICU's UTS #46 tables, so their results follow the
// Unicode version of the ICU we are built with, which is also the one the web engine uses. A few
// toascii.json cases were written for the tables of Unicode 15.1 (ICU 74 and later); built with
// an older ICU they are checked against that ICU's result instead, each listed by name in the
// output with the file's expectation beside it. With ICU 74 or later the file's value applies.
#include "base/form_urlencoded.h"
#include "base/url.h"

#include <nlohmann/json.hpp>
#include <unicode/uversion.h>

#include <fstream>
#include <iostream>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>

namespace {

using corvane::url::Url;
using nlohmann::json;

// The URL API's getters (https://url.spec.whatwg.org/#api), built from the parsed components.
struct ApiView {
    std::string href, origin, protocol, username, password, host, hostname, port, pathname, search,
        search_params, hash;

    explicit ApiView(const Url& url)
        : href(url.href()),
          origin(url.origin().serialize()),
          protocol(url.scheme() + ":"),
          username(url.username()),
          password(url.password()),
          hostname(url.host_text()),
          port(url.port() ? std::to_string(*url.port()) : ""),
          pathname(url.path()),
          search(url.query() && !url.query()->empty() ? "?" + *url.query() : ""),
          search_params(corvane::form_urlencoded::serialize(corvane::form_urlencoded::parse(url.query().value_or("")))),
          hash(url.fragment() && !url.fragment()->empty() ? "#" + *url.fragment() : "") {
        host = hostname + (url.port() ? ":" + port : "");
    }
};

std::string describe(const std::optional<std::string>& value) {
    return value ? "\"" + *value + "\"" : "(none)";
}

// `new URL(input, base)`: the base is parsed first and a failure there fails the whole call.
std::optional<Url> construct(const std::string& input, const std::optional<std::string>& base_text) {
    if (!base_text)
        return corvane::url::parse(input);
    auto base = corvane::url::parse(*base_text);
    if (!base)
        return std::nullopt;
    return corvane::url::parse(input, *base);
}

// Runs one urltestdata.json case; returns the list of differences (empty when it passes).
std::string run_url_case(const json& test) {
    std::string input = test.at("input").get<std::string>();
    std::optional<std::string> base;
    if (test.contains("base") && !test.at("base").is_null())
        base = test.at("base").get<std::string>();

    auto url = construct(input, base);
    bool expect_failure = test.value("failure", false);
    if (expect_failure)
        return url ? "expected failure, got " + url->href() : "";
    if (!url)
        return "failed to parse";

    ApiView got(*url);
    std::ostringstream differences;
    auto check = [&](const char* key, const std::string& actual) {
        if (!test.contains(key))
            return;
        auto expected = test.at(key).get<std::string>();
        if (expected != actual)
            differences << "  " << key << ": expected \"" << expected << "\", got \"" << actual << "\"\n";
    };
    check("href", got.href);
    check("origin", got.origin);
    check("protocol", got.protocol);
    check("username", got.username);
    check("password", got.password);
    check("host", got.host);
    check("hostname", got.hostname);
    check("port", got.port);
    check("pathname", got.pathname);
    check("search", got.search);
    check("searchParams", got.search_params);
    check("hash", got.hash);
    return differences.str();
}

// toascii.json cases whose expectation comes from the UTS #46 tables of Unicode 15.1, with the
// result of the Unicode 15.0 tables that ICU before 74 carries (std::nullopt: the host is
// refused).
struct IcuVersionCase {
    std::string_view input;
    std::optional<std::string_view> unicode_15_0_output;
    std::string_view why;
};
constexpr IcuVersionCase unicode_15_1_cases[] = {
    {"look\u180Eout.net", std::nullopt, "U+180E is disallowed before Unicode 15.1, ignored since"},
    {"look\u206Bout.net", std::nullopt, "U+206B is disallowed before Unicode 15.1, ignored since"},
    {"\u04C0.com", std::nullopt, "U+04C0 is disallowed before Unicode 15.1, mapped to U+04CF since"},
    {"\U0002F868.com", std::nullopt, "U+2F868 is disallowed before Unicode 15.1, mapped to U+36FC since"},
    {"\u2183.com", std::nullopt, "U+2183 is disallowed before Unicode 15.1, mapped to U+2184 since"},
    {"\u1E9E.com", "ss.com", "U+1E9E maps to \"ss\" before Unicode 15.1, to U+00DF since"},
    {"\u1E9E.foo.com", "ss.foo.com", "U+1E9E maps to \"ss\" before Unicode 15.1, to U+00DF since"},
};

const IcuVersionCase* icu_version_case(const std::string& input) {
    if (U_ICU_VERSION_MAJOR_NUM >= 74)
        return nullptr;
    for (const auto& known : unicode_15_1_cases) {
        if (known.input == input)
            return &known;
    }
    return nullptr;
}

int icu_version_cases_seen = 0;

// Runs one toascii.json case the way WPT's toascii test runs it through the URL constructor.
std::string run_toascii_case(const json& test) {
    std::string input = test.at("input").get<std::string>();
    std::optional<std::string> expected;
    if (!test.at("output").is_null())
        expected = test.at("output").get<std::string>();
    if (const auto* known = icu_version_case(input)) {
        std::cout << "ICU " << U_ICU_VERSION << ": <" << input << "> checked against the Unicode 15.0 result "
                  << (known->unicode_15_0_output ? std::string("\"").append(*known->unicode_15_0_output).append("\"")
                                                      : "(failure)")
                  << " instead of " << describe(expected) << " (" << known->why << ")\n";
        ++icu_version_cases_seen;
        expected = known->unicode_15_0_output ? std::optional<std::string>(*known->unicode_15_0_output) : std::nullopt;
    }

    auto url = corvane::url::parse("https://" + input + "/x");
    if (!expected)
        return url ? "expected failure, got host \"" + std::string(url->host_text()) + "\"" : "";
    if (!url)
        return "failed to parse, expected " + describe(expected);

    ApiView got(*url);
    std::ostringstream differences;
    if (got.host != *expected)
        differences << "  host: expected \"" << *expected << "\", got \"" << got.host << "\"\n";
    if (got.hostname != *expected)
        differences << "  hostname: expected \"" << *expected << "\", got \"" << got.hostname << "\"\n";
    if (got.pathname != "/x")
        differences << "  pathname: expected \"/x\", got \"" << got.pathname << "\"\n";
    if (got.href != "https://" + *expected + "/x")
        differences << "  href: expected \"https://" << *expected << "/x\", got \"" << got.href << "\"\n";
    return differences.str();
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::cerr << "usage: url_wpt FILE (urltestdata.json or toascii.json format)\n";
        return 2;
    }
    std::ifstream file(argv[1], std::ios::binary);
    if (!file) {
        std::cerr << "url_wpt: cannot open " << argv[1] << "\n";
        return 2;
    }
    json cases = json::parse(file, nullptr, /*allow_exceptions=*/false);
    if (!cases.is_array()) {
        std::cerr << "url_wpt: " << argv[1] << " is not a JSON array\n";
        return 2;
    }

    int passed = 0;
    int failed = 0;
    for (const auto& test : cases) {
        if (test.is_string())
            continue;  // a comment
        std::string differences;
        try {
            differences = test.contains("output") ? run_toascii_case(test) : run_url_case(test);
        } catch (const json::exception& error) {
            differences = std::string("malformed case: ") + error.what();
        }
        if (differences.empty()) {
            ++passed;
            continue;
        }
        ++failed;
        std::cout << "FAIL <" << test.value("input", "") << ">";
        if (test.contains("base") && test.at("base").is_string())
            std::cout << " against <" << test.at("base").get<std::string>() << ">";
        std::cout << "\n" << differences << (differences.back() == '\n' ? "" : "\n");
    }
    if (icu_version_cases_seen > 0)
        std::cout << icu_version_cases_seen << " case(s) above follow ICU " << U_ICU_VERSION
                  << "'s Unicode tables rather than the file's\n";
    std::cout << passed << " passed, " << failed << " failed\n";
    return failed == 0 && passed > 0 ? 0 : 1;
}
