// The form-urlencoded parser and serializer, as the URL Standard writes them.
#include "base/form_urlencoded.h"

#include "base/percent_encoding.h"
#include "base/utf8.h"

#include <algorithm>

namespace corvane::form_urlencoded {

namespace {

// Steps 2.4-2.5 of the parser for one name or value: "+" to space, percent-decode, UTF-8 decode
// without BOM.
std::string decode_part(std::string_view bytes) {
    std::string plus_replaced(bytes);
    std::replace(plus_replaced.begin(), plus_replaced.end(), '+', ' ');
    return utf8::decode_without_bom(url::percent_decode(plus_replaced));
}

// Steps 2.1-2.3 of the parser: one non-empty piece split at its first "=".
NameValue parse_piece(std::string_view bytes) {
    auto equals = bytes.find('=');
    // 2. If bytes contains a 0x3D (=), then let name be the bytes from the start of bytes up to
    //    but excluding its first 0x3D (=), and let value be the bytes, if any, after the first
    //    0x3D (=) up to the end of bytes.
    // 3. Otherwise, let name have the value of bytes and let value be the empty byte sequence.
    std::string_view name = equals == std::string_view::npos ? bytes : bytes.substr(0, equals);
    std::string_view value = equals == std::string_view::npos ? std::string_view{} : bytes.substr(equals + 1);
    return {decode_part(name), decode_part(value)};
}

// Calls `visit` with each non-empty piece of `input` split at "&", in order, until it returns
// true.
template <class Visit>
void for_each_piece(std::string_view input, Visit&& visit) {
    // 1. Let sequences be the result of splitting input on 0x26 (&).
    std::size_t start = 0;
    while (start <= input.size()) {
        auto amp = input.find('&', start);
        auto end = amp == std::string_view::npos ? input.size() : amp;
        auto piece = input.substr(start, end - start);
        // 2.1. If bytes is the empty byte sequence, then continue.
        if (!piece.empty() && visit(piece))
            return;
        if (amp == std::string_view::npos)
            return;
        start = amp + 1;
    }
}

}  // namespace

std::vector<NameValue> parse(std::string_view input) {
    std::vector<NameValue> output;
    // 2. For each byte sequence bytes in sequences: ... append (nameString, valueString) to
    //    output.
    for_each_piece(input, [&](std::string_view piece) {
        output.push_back(parse_piece(piece));
        return false;
    });
    // 3. Return output.
    return output;
}

std::string serialize(const std::vector<NameValue>& pairs) {
    // 1. Let encode be UTF-8 encode (the only encoding here).
    // 2. Let output be the empty string.
    std::string output;
    // 3. For each tuple of tuples:
    for (const auto& [name, value] : pairs) {
        // 1.-2. Let name and value be the result of running percent-encode after encoding with
        //       encoding, tuple's name / value, the application/x-www-form-urlencoded
        //       percent-encode set, and true.
        // 3. If output is not the empty string, then append U+0026 (&) to output.
        if (!output.empty())
            output.push_back('&');
        // 4. Append name, followed by U+003D (=), followed by value, to output.
        url::percent_encode_append(output, name, url::PercentEncodeSet::form_urlencoded, true);
        output.push_back('=');
        url::percent_encode_append(output, value, url::PercentEncodeSet::form_urlencoded, true);
    }
    // 4. Return output.
    return output;
}

std::optional<std::string> first_value(std::string_view input, std::string_view name) {
    std::optional<std::string> found;
    for_each_piece(input, [&](std::string_view piece) {
        auto pair = parse_piece(piece);
        if (pair.first != name)
            return false;
        found = std::move(pair.second);
        return true;
    });
    return found;
}

}  // namespace corvane::form_urlencoded
