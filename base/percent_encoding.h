// Percent-encoding and percent-decoding with the URL Standard's percent-encode sets
// (https://url.spec.whatwg.org/#percent-encoded-bytes). The URL parser, the host parser and the
// form-urlencoded reader and writer all encode through here, so each component gets exactly the
// set a browser uses for it.
#pragma once

#include <string>
#include <string_view>

namespace corvane::url {

// The percent-encode sets, each a superset of the one before it (except that the special-query
// set and the path set both extend the query set).
enum class PercentEncodeSet {
    c0_control,       // C0 controls and every code point above U+007E
    fragment,         // C0 control set and space " < > `
    query,            // C0 control set and space " # < >
    special_query,    // query set and '
    path,             // query set and ? ^ ` { }
    userinfo,         // path set and / : ; = @ [ \ ] |
    component,        // userinfo set and $ % & + ,
    form_urlencoded,  // component set and ! ' ( ) ~
};

// True when the byte `c` is in `set`. Bytes of 0x80 and above belong to every set: they are
// parts of non-ASCII code points, whose UTF-8 bytes are always encoded.
[[nodiscard]] bool in_percent_encode_set(unsigned char c, PercentEncodeSet set);

// https://url.spec.whatwg.org/#string-utf-8-percent-encode
// `input` is UTF-8; every byte of a code point in `set` becomes "%XX" (upper-case hex). With
// `space_as_plus`, U+0020 becomes "+" instead (the form-urlencoded serializer's rule).
void percent_encode_append(std::string& output, std::string_view input, PercentEncodeSet set,
                           bool space_as_plus = false);
[[nodiscard]] std::string percent_encode(std::string_view input, PercentEncodeSet set,
                                         bool space_as_plus = false);

// https://url.spec.whatwg.org/#percent-decode
// Every "%" followed by two hex digits becomes that byte; anything else, including a "%" not
// followed by two hex digits, stays as it is. The result is bytes, not necessarily UTF-8.
[[nodiscard]] std::string percent_decode(std::string_view input);

[[nodiscard]] constexpr bool is_ascii_hex_digit(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

}  // namespace corvane::url
