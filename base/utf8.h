// UTF-8 decoding as the WHATWG Encoding Standard defines it: the one decoder the URL parser
// (hosts, and input that is not well-formed) and the form-urlencoded reader use, so that a
// malformed byte sequence turns into U+FFFD the same way everywhere, exactly as a browser does.
#pragma once

#include <string>
#include <string_view>

namespace corvane::utf8 {

// True when `bytes` is well-formed UTF-8 (no overlong forms, no surrogates, nothing above
// U+10FFFF).
[[nodiscard]] bool is_valid(std::string_view bytes);

// https://encoding.spec.whatwg.org/#utf-8-decode-without-bom
// The bytes as UTF-8 text, each maximal ill-formed subsequence replaced by one U+FFFD.
// A leading byte order mark is kept as text (this is the "without BOM" variant).
[[nodiscard]] std::string decode_without_bom(std::string_view bytes);

// Appends the UTF-8 form of `code_point` (which must be a Unicode scalar value).
void append_code_point(std::string& output, char32_t code_point);

}  // namespace corvane::utf8
