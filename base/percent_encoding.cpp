// The URL Standard's percent-encode sets as lookup tables, and percent-encoding/-decoding.
#include "base/percent_encoding.h"

#include <array>
#include <cstdint>

namespace corvane::url {

namespace {

constexpr std::size_t set_count = static_cast<std::size_t>(PercentEncodeSet::form_urlencoded) + 1;

// One 128-entry table per set, built once at compile time from the standard's definitions.
using AsciiTable = std::array<bool, 128>;

constexpr AsciiTable with(AsciiTable table, std::string_view extra) {
    for (char c : extra)
        table[static_cast<unsigned char>(c)] = true;
    return table;
}

constexpr AsciiTable c0_control_table() {
    AsciiTable table{};
    // https://url.spec.whatwg.org/#c0-control-percent-encode-set: C0 controls and all code points
    // greater than U+007E (~); of the ASCII range that leaves U+007F DELETE.
    for (int c = 0; c <= 0x1F; ++c)
        table[c] = true;
    table[0x7F] = true;
    return table;
}

constexpr std::array<AsciiTable, set_count> build_tables() {
    std::array<AsciiTable, set_count> tables{};
    auto at = [&](PercentEncodeSet set) -> AsciiTable& { return tables[static_cast<std::size_t>(set)]; };
    at(PercentEncodeSet::c0_control) = c0_control_table();
    at(PercentEncodeSet::fragment) = with(at(PercentEncodeSet::c0_control), " \"<>`");
    at(PercentEncodeSet::query) = with(at(PercentEncodeSet::c0_control), " \"#<>");
    at(PercentEncodeSet::special_query) = with(at(PercentEncodeSet::query), "'");
    at(PercentEncodeSet::path) = with(at(PercentEncodeSet::query), "?^`{}");
    at(PercentEncodeSet::userinfo) = with(at(PercentEncodeSet::path), "/:;=@[\\]|");
    at(PercentEncodeSet::component) = with(at(PercentEncodeSet::userinfo), "$%&+,");
    at(PercentEncodeSet::form_urlencoded) = with(at(PercentEncodeSet::component), "!'()~");
    return tables;
}

constexpr auto tables = build_tables();

constexpr char hex_upper[] = "0123456789ABCDEF";

int hex_value(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return c - 'A' + 10;
}

}  // namespace

bool in_percent_encode_set(unsigned char c, PercentEncodeSet set) {
    if (c >= 0x80)
        return true;
    return tables[static_cast<std::size_t>(set)][c];
}

void percent_encode_append(std::string& output, std::string_view input, PercentEncodeSet set,
                           bool space_as_plus) {
    for (char ch : input) {
        auto c = static_cast<unsigned char>(ch);
        // https://url.spec.whatwg.org/#code-point-percent-encode
        // 1. If spaceAsPlus is true and codePoint is U+0020 SPACE, then return U+002B (+).
        if (space_as_plus && c == ' ') {
            output.push_back('+');
            continue;
        }
        // 3. If percentEncodeSet does not contain the code point, append it unchanged;
        //    otherwise percent-encode each of its UTF-8 bytes.
        if (!in_percent_encode_set(c, set)) {
            output.push_back(ch);
            continue;
        }
        output.push_back('%');
        output.push_back(hex_upper[c >> 4]);
        output.push_back(hex_upper[c & 0x0F]);
    }
}

std::string percent_encode(std::string_view input, PercentEncodeSet set, bool space_as_plus) {
    std::string output;
    output.reserve(input.size());
    percent_encode_append(output, input, set, space_as_plus);
    return output;
}

std::string percent_decode(std::string_view input) {
    // 1. Let output be an empty byte sequence.
    std::string output;
    output.reserve(input.size());
    // 2. For each byte byte in input:
    for (std::size_t i = 0; i < input.size(); ++i) {
        char byte = input[i];
        // 1. If byte is not 0x25 (%), then append byte to output.
        // 2. Otherwise, if byte is 0x25 (%) and the next two bytes after byte in input are not in
        //    the ranges 0x30 (0) to 0x39 (9), 0x41 (A) to 0x46 (F), and 0x61 (a) to 0x66 (f),
        //    all inclusive, append byte to output.
        if (byte != '%' || i + 2 >= input.size() || !is_ascii_hex_digit(input[i + 1]) ||
            !is_ascii_hex_digit(input[i + 2])) {
            output.push_back(byte);
            continue;
        }
        // 3. Otherwise: append the byte the two hex digits denote, and skip them.
        output.push_back(static_cast<char>(hex_value(input[i + 1]) * 16 + hex_value(input[i + 2])));
        i += 2;
    }
    return output;
}

}  // namespace corvane::url
