// Hosts of the URL Standard (https://url.spec.whatwg.org/#hosts-(domains-and-ip-addresses)):
// the host value a parsed URL carries, the host parser, the domain-to-ASCII step (UTS #46
// through ICU, with the options browsers use) and the host serializer; the IPv4 and IPv6
// addresses it parses are in url_ip_address.h. The site check, the app-page check and the
// asset-origin check compare these values, so they must come out exactly as the web engine's
// own parser makes them.
#pragma once

#include "base/url_ip_address.h"

#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace corvane::url {

// A domain, an IPv4 address, an IPv6 address, an opaque host (hosts of non-special URLs) or the
// empty host. The serialized form is kept beside the value because every caller wants it.
class Host {
public:
    enum class Kind { domain, ipv4, ipv6, opaque, empty };

    static Host domain(std::string ascii_domain);
    static Host ipv4(IPv4Address address);
    static Host ipv6(const IPv6Address& address);
    static Host opaque(std::string encoded);
    static Host empty();

    [[nodiscard]] Kind kind() const { return kind_; }
    [[nodiscard]] bool is_empty() const { return kind_ == Kind::empty; }

    // https://url.spec.whatwg.org/#concept-host-serializer
    // A domain or an opaque host as it stands, an IPv4 address in dotted decimal, an IPv6
    // address compressed and in brackets, the empty host as "".
    [[nodiscard]] const std::string& serialize() const { return serialized_; }

    // The address of an IPv4 or IPv6 host; nullopt for the other kinds.
    [[nodiscard]] std::optional<IPv4Address> ipv4_address() const;
    [[nodiscard]] std::optional<IPv6Address> ipv6_address() const;

    friend bool operator==(const Host&, const Host&) = default;

private:
    Host(Kind kind, std::string serialized) : kind_(kind), serialized_(std::move(serialized)) {}

    Kind kind_;
    std::string serialized_;
    IPv4Address ipv4_ = 0;
    IPv6Address ipv6_{};
};

// https://url.spec.whatwg.org/#concept-host-parser
// `input` is the host text as it appears in a URL (UTF-8, possibly percent-encoded);
// `is_opaque` is true for the hosts of non-special URLs. nullopt is failure.
[[nodiscard]] std::optional<Host> parse_host(std::string_view input, bool is_opaque);

// https://url.spec.whatwg.org/#concept-domain-to-ascii with beStrict false, the only form the URL
// parser uses. An ASCII domain is only lower-cased; any other goes through UTS #46 ToASCII
// (ICU), non-transitional, CheckBidi and CheckJoiners on, CheckHyphens, UseSTD3ASCIIRules and
// VerifyDnsLength off. nullopt is failure (including an empty result and a result that holds a
// forbidden domain code point). Non-ASCII results follow the Unicode version of the ICU we link,
// the same ICU the web engine uses on this system.
[[nodiscard]] std::optional<std::string> domain_to_ascii(std::string_view domain);

// https://url.spec.whatwg.org/#forbidden-host-code-point
[[nodiscard]] bool is_forbidden_host_code_point(char c);
// https://url.spec.whatwg.org/#forbidden-domain-code-point
[[nodiscard]] bool is_forbidden_domain_code_point(char c);

}  // namespace corvane::url
