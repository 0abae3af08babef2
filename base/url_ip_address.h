// The IP addresses of the URL Standard's hosts: the IPv4 and IPv6 address values, their parsers
// in the standard's lenient forms (an IPv4 address may be written in one to four parts, each
// decimal, octal or hex: "0x7f.1" is 127.0.0.1) and their serializers. The host parser
// (url_host.h) decides with ends_in_a_number whether a domain is an IPv4 address.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace corvane::url {

// https://url.spec.whatwg.org/#concept-ipv4: a 32-bit unsigned integer.
using IPv4Address = std::uint32_t;
// https://url.spec.whatwg.org/#concept-ipv6: eight 16-bit pieces.
using IPv6Address = std::array<std::uint16_t, 8>;

// https://url.spec.whatwg.org/#ends-in-a-number-checker: whether the host parser reads the
// ASCII domain `input` as an IPv4 address.
[[nodiscard]] bool ends_in_a_number(std::string_view input);

// https://url.spec.whatwg.org/#concept-ipv4-parser (nullopt is failure)
[[nodiscard]] std::optional<IPv4Address> parse_ipv4(std::string_view input);
// https://url.spec.whatwg.org/#concept-ipv6-parser (without the brackets; nullopt is failure)
[[nodiscard]] std::optional<IPv6Address> parse_ipv6(std::string_view input);
// https://url.spec.whatwg.org/#concept-ipv4-serializer
[[nodiscard]] std::string serialize_ipv4(IPv4Address address);
// https://url.spec.whatwg.org/#concept-ipv6-serializer (without the brackets)
[[nodiscard]] std::string serialize_ipv6(const IPv6Address& address);

}  // namespace corvane::url
