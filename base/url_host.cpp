// The host parser of the URL Standard with the host values it makes, the opaque-host parser and
// domain to ASCII (the IP address algorithms it calls are in url_ip_address.cpp). Each function
// carries the standard's step numbers.
#include "base/url_host.h"

#include "base/percent_encoding.h"
#include "base/utf8.h"

#include <unicode/uidna.h>

#include <algorithm>
#include <climits>
#include <utility>

namespace corvane::url {

namespace {

char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// https://url.spec.whatwg.org/#concept-opaque-host-parser
std::optional<Host> parse_opaque_host(std::string_view input) {
    // 1. If input contains a forbidden host code point, host-invalid-code-point validation error,
    //    return failure.
    if (std::any_of(input.begin(), input.end(), is_forbidden_host_code_point))
        return std::nullopt;
    // 2.-3. Code points that are not URL code points, and stray "%", are validation errors only.
    // 4. Return the result of running UTF-8 percent-encode on input using the C0 control
    //    percent-encode set.
    return Host::opaque(percent_encode(input, PercentEncodeSet::c0_control));
}

// The UTS #46 converter with the options the URL Standard asks for. ICU documents the converter
// as thread-safe, so one is made on first use and shared. It is never closed: a task still
// parsing a URL while the process ends must not meet a converter destroyed by static
// destructors.
const UIDNA* uts46_converter() {
    static const UIDNA* const converter = [] {
        UErrorCode status = U_ZERO_ERROR;
        // Non-transitional processing, CheckBidi and CheckJoiners; UseSTD3ASCIIRules is off
        // because UIDNA_USE_STD3_RULES is not given. CheckHyphens and VerifyDnsLength cannot be
        // switched off in ICU; their errors are masked out below instead.
        UIDNA* idna = uidna_openUTS46(UIDNA_CHECK_BIDI | UIDNA_CHECK_CONTEXTJ |
                                          UIDNA_NONTRANSITIONAL_TO_ASCII |
                                          UIDNA_NONTRANSITIONAL_TO_UNICODE,
                                      &status);
        return U_SUCCESS(status) ? idna : nullptr;
    }();
    return converter;
}

// ICU's error bits that belong to CheckHyphens (off) and VerifyDnsLength (off); any other bit is
// a UTS #46 failure.
constexpr std::uint32_t ignored_idna_errors =
    UIDNA_ERROR_EMPTY_LABEL | UIDNA_ERROR_LABEL_TOO_LONG | UIDNA_ERROR_DOMAIN_NAME_TOO_LONG |
    UIDNA_ERROR_LEADING_HYPHEN | UIDNA_ERROR_TRAILING_HYPHEN | UIDNA_ERROR_HYPHEN_3_4;

// UTS #46 ToASCII through ICU; nullopt is a failure value.
std::optional<std::string> uts46_to_ascii(std::string_view domain) {
    const UIDNA* idna = uts46_converter();
    if (idna == nullptr || domain.size() > static_cast<std::size_t>(INT32_MAX / 4))
        return std::nullopt;
    std::string output(std::max<std::size_t>(domain.size() * 2, 64), '\0');
    for (int attempt = 0; attempt < 2; ++attempt) {
        UErrorCode status = U_ZERO_ERROR;
        UIDNAInfo info = UIDNA_INFO_INITIALIZER;
        int32_t length = uidna_nameToASCII_UTF8(idna, domain.data(), static_cast<int32_t>(domain.size()),
                                                output.data(), static_cast<int32_t>(output.size()),
                                                &info, &status);
        if (status == U_BUFFER_OVERFLOW_ERROR) {
            output.assign(static_cast<std::size_t>(length), '\0');
            continue;
        }
        if (U_FAILURE(status) || (info.errors & ~ignored_idna_errors) != 0)
            return std::nullopt;
        output.resize(static_cast<std::size_t>(length));
        return output;
    }
    return std::nullopt;
}

bool is_ascii(std::string_view text) {
    return std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

}  // namespace

Host Host::domain(std::string ascii_domain) { return Host(Kind::domain, std::move(ascii_domain)); }

Host Host::ipv4(IPv4Address address) {
    Host host(Kind::ipv4, serialize_ipv4(address));
    host.ipv4_ = address;
    return host;
}

Host Host::ipv6(const IPv6Address& address) {
    std::string serialized = "[";
    serialized += serialize_ipv6(address);
    serialized += ']';
    Host host(Kind::ipv6, std::move(serialized));
    host.ipv6_ = address;
    return host;
}

Host Host::opaque(std::string encoded) { return Host(Kind::opaque, std::move(encoded)); }

Host Host::empty() { return Host(Kind::empty, std::string()); }

std::optional<IPv4Address> Host::ipv4_address() const {
    if (kind_ != Kind::ipv4)
        return std::nullopt;
    return ipv4_;
}

std::optional<IPv6Address> Host::ipv6_address() const {
    if (kind_ != Kind::ipv6)
        return std::nullopt;
    return ipv6_;
}

bool is_forbidden_host_code_point(char c) {
    switch (c) {
    case '\0': case '\t': case '\n': case '\r': case ' ': case '#': case '/': case ':':
    case '<': case '>': case '?': case '@': case '[': case '\\': case ']': case '^': case '|':
        return true;
    default:
        return false;
    }
}

bool is_forbidden_domain_code_point(char c) {
    auto u = static_cast<unsigned char>(c);
    return is_forbidden_host_code_point(c) || u <= 0x1F || c == '%' || u == 0x7F;
}

// https://url.spec.whatwg.org/#concept-domain-to-ascii (beStrict false)
std::optional<std::string> domain_to_ascii(std::string_view domain) {
    // 1. If domain is an ASCII string, let result be domain, ASCII lowercased: an ASCII domain is
    //    not run through UTS #46, so its labels are not validated ("xn--a", which is not valid
    //    Punycode, stays as written, as does a label with hyphens in the 3rd and 4th position).
    // 2. Otherwise, let result be the result of running UTS #46's ToASCII with domain_name set to
    //    domain, CheckHyphens set to beStrict, CheckBidi set to true, CheckJoiners set to true,
    //    UseSTD3ASCIIRules set to beStrict, Transitional_Processing set to false,
    //    VerifyDnsLength set to beStrict, and IgnoreInvalidPunycode set to false.
    std::optional<std::string> result;
    if (is_ascii(domain)) {
        result.emplace(domain);
        std::transform(result->begin(), result->end(), result->begin(), ascii_lower);
    } else {
        result = uts46_to_ascii(domain);
    }
    // 3. If result is a failure value, domain-to-ASCII validation error, return failure.
    if (!result)
        return std::nullopt;
    // 4. If beStrict is false:
    //    1. If result is the empty string, domain-to-ASCII validation error, return failure.
    if (result->empty())
        return std::nullopt;
    //    2. If result contains a forbidden domain code point, domain-invalid-code-point
    //       validation error, return failure.
    if (std::any_of(result->begin(), result->end(), is_forbidden_domain_code_point))
        return std::nullopt;
    // 5. Return result.
    return result;
}

// https://url.spec.whatwg.org/#concept-host-parser
std::optional<Host> parse_host(std::string_view input, bool is_opaque) {
    // 1. If input starts with U+005B ([), then:
    if (!input.empty() && input.front() == '[') {
        // 1. If input does not end with U+005D (]), IPv6-unclosed validation error, return
        //    failure.
        if (input.size() < 2 || input.back() != ']')
            return std::nullopt;
        // 2. Return the result of IPv6 parsing input with its leading U+005B ([) and trailing
        //    U+005D (]) removed.
        auto address = parse_ipv6(input.substr(1, input.size() - 2));
        if (!address)
            return std::nullopt;
        return Host::ipv6(*address);
    }
    // 2. If isOpaque is true, then return the result of opaque-host parsing input.
    if (is_opaque) {
        if (input.empty())
            return Host::empty();
        return parse_opaque_host(input);
    }
    // 3. Assert: input is not the empty string.
    if (input.empty())
        return std::nullopt;
    // 4. Let domain be the result of running UTF-8 decode without BOM on the percent-decoding of
    //    input.
    std::string domain = input.find('%') == std::string_view::npos ? std::string(input) : percent_decode(input);
    if (!is_ascii(domain))
        domain = utf8::decode_without_bom(domain);
    // 5. Let asciiDomain be the result of running domain to ASCII with domain and false.
    // 6. If asciiDomain is failure, then return failure.
    auto ascii_domain = domain_to_ascii(domain);
    if (!ascii_domain)
        return std::nullopt;
    // 7. If asciiDomain ends in a number, then return the result of IPv4 parsing asciiDomain.
    if (ends_in_a_number(*ascii_domain)) {
        auto address = parse_ipv4(*ascii_domain);
        if (!address)
            return std::nullopt;
        return Host::ipv4(*address);
    }
    // 8. Return asciiDomain.
    return Host::domain(std::move(*ascii_domain));
}

}  // namespace corvane::url
