// The URL Standard's IP address algorithms: the IPv4 parser with its number parser and the
// "ends in a number" checker the host parser asks first, the IPv6 parser, and the two address
// serializers. Each function carries the standard's step numbers.
#include "base/url_ip_address.h"

#include "base/percent_encoding.h"

#include <algorithm>
#include <vector>

namespace corvane::url {

namespace {

bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }

// The value of an ASCII hex digit.
int hex_digit_value(char c) {
    if (is_ascii_digit(c))
        return c - '0';
    return (c >= 'a' ? c - 'a' : c - 'A') + 10;
}

// https://infra.spec.whatwg.org/#strictly-split
std::vector<std::string_view> strictly_split_on_dot(std::string_view input) {
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    while (true) {
        auto dot = input.find('.', start);
        if (dot == std::string_view::npos) {
            parts.push_back(input.substr(start));
            return parts;
        }
        parts.push_back(input.substr(start, dot - start));
        start = dot + 1;
    }
}

// A number parsed by the IPv4 number parser, and whether it was written in a form that is a
// validation error (hex or octal). Values beyond 2^32 are clamped: every such value fails later.
struct IPv4Number {
    std::uint64_t value;
    bool validation_error;
};

// https://url.spec.whatwg.org/#ipv4-number-parser
std::optional<IPv4Number> parse_ipv4_number(std::string_view input) {
    // 1. If input is the empty string, then return failure.
    if (input.empty())
        return std::nullopt;
    // 2. Let validationError be false.
    bool validation_error = false;
    // 3. Let R be 10.
    int radix = 10;
    // 4. If input contains at least two code points and the first two code points are either
    //    "0X" or "0x", then: set validationError to true, remove the first two code points from
    //    input, set R to 16.
    if (input.size() >= 2 && input[0] == '0' && (input[1] == 'x' || input[1] == 'X')) {
        validation_error = true;
        input.remove_prefix(2);
        radix = 16;
    }
    // 5. Otherwise, if input contains at least two code points and the first code point is
    //    U+0030 (0), then: set validationError to true, remove the first code point from input,
    //    set R to 8.
    else if (input.size() >= 2 && input[0] == '0') {
        validation_error = true;
        input.remove_prefix(1);
        radix = 8;
    }
    // 6. If input is the empty string, then return (0, true).
    if (input.empty())
        return IPv4Number{0, true};
    // 7. If input contains a code point that is not a radix-R digit, then return failure.
    // 8. Let output be the mathematical integer value that is represented by input in radix-R
    //    notation, using ASCII hex digits for digits with values 0 through 15.
    constexpr std::uint64_t clamp = std::uint64_t{1} << 33;
    std::uint64_t output = 0;
    for (char c : input) {
        int digit;
        if (radix == 16 && is_ascii_hex_digit(c))
            digit = hex_digit_value(c);
        else if (radix == 10 && is_ascii_digit(c))
            digit = c - '0';
        else if (radix == 8 && c >= '0' && c <= '7')
            digit = c - '0';
        else
            return std::nullopt;
        output = std::min(output * static_cast<std::uint64_t>(radix) + static_cast<std::uint64_t>(digit), clamp);
    }
    // 9. Return (output, validationError).
    return IPv4Number{output, validation_error};
}

}  // namespace

// https://url.spec.whatwg.org/#ends-in-a-number-checker
bool ends_in_a_number(std::string_view input) {
    // 1. Let parts be the result of strictly splitting input on U+002E (.).
    // 2. If the last item in parts is the empty string, then: if parts's size is 1, return false
    //    (the input is empty, which also falls out of the steps below); remove the last item
    //    from parts.
    if (input.ends_with('.'))
        input.remove_suffix(1);
    // 3. Let last be the last item in parts.
    auto dot = input.rfind('.');
    auto last = dot == std::string_view::npos ? input : input.substr(dot + 1);
    // 4. If last is non-empty and contains only ASCII digits, then return true.
    if (!last.empty() && std::all_of(last.begin(), last.end(), is_ascii_digit))
        return true;
    // 5. If parsing last as an IPv4 number does not return failure, then return true.
    //    (That is: last is "0x" or "0X" followed by zero or more ASCII hex digits.)
    if (parse_ipv4_number(last).has_value())
        return true;
    // 6. Return false.
    return false;
}

// https://url.spec.whatwg.org/#concept-ipv4-parser
std::optional<IPv4Address> parse_ipv4(std::string_view input) {
    // 1. Let parts be the result of strictly splitting input on U+002E (.).
    auto parts = strictly_split_on_dot(input);
    // 2. If the last item in parts is the empty string, then: IPv4-empty-part validation error;
    //    if parts's size is greater than 1, then remove the last item from parts.
    if (parts.back().empty() && parts.size() > 1)
        parts.pop_back();
    // 3. If parts's size is greater than 4, IPv4-too-many-parts validation error, return failure.
    if (parts.size() > 4)
        return std::nullopt;
    // 4. Let numbers be an empty list.
    std::vector<std::uint64_t> numbers;
    // 5. For each part of parts: parse it; on failure, IPv4-non-numeric-part validation error,
    //    return failure; otherwise append the number to numbers.
    for (auto part : parts) {
        auto result = parse_ipv4_number(part);
        if (!result)
            return std::nullopt;
        numbers.push_back(result->value);
    }
    // 6. If any item in numbers is greater than 255, IPv4-out-of-range-part validation error.
    // 7. If any but the last item in numbers is greater than 255, then return failure.
    for (std::size_t i = 0; i + 1 < numbers.size(); ++i) {
        if (numbers[i] > 255)
            return std::nullopt;
    }
    // 8. If the last item in numbers is greater than or equal to 256^(5 − numbers's size), then
    //    return failure.
    if (numbers.back() >= (std::uint64_t{1} << (8 * (5 - numbers.size()))))
        return std::nullopt;
    // 9. Let ipv4 be the last item in numbers.
    std::uint64_t ipv4 = numbers.back();
    // 10. Remove the last item from numbers.
    numbers.pop_back();
    // 11.-12. Let counter be 0; for each n of numbers: increment ipv4 by n × 256^(3 − counter),
    //         increment counter by 1.
    for (std::size_t counter = 0; counter < numbers.size(); ++counter)
        ipv4 += numbers[counter] << (8 * (3 - counter));
    // 13. Return ipv4.
    return static_cast<IPv4Address>(ipv4);
}

// https://url.spec.whatwg.org/#concept-ipv6-parser
std::optional<IPv6Address> parse_ipv6(std::string_view input) {
    // 1. Let address be a new IPv6 address whose IPv6 pieces are all 0.
    IPv6Address address{};
    // 2. Let pieceIndex be 0.
    std::size_t piece_index = 0;
    // 3. Let compress be null.
    std::optional<std::size_t> compress;
    // 4. Let pointer be a pointer for input.
    std::size_t pointer = 0;
    auto c = [&]() -> int { return pointer < input.size() ? static_cast<unsigned char>(input[pointer]) : -1; };
    auto remaining_starts_with = [&](char ch) { return pointer + 1 < input.size() && input[pointer + 1] == ch; };
    constexpr int eof = -1;

    // 5. If c is U+003A (:), then:
    if (c() == ':') {
        // 1. If remaining does not start with U+003A (:), IPv6-invalid-compression validation
        //    error, return failure.
        if (!remaining_starts_with(':'))
            return std::nullopt;
        // 2. Increase pointer by 2.
        pointer += 2;
        // 3. Increase pieceIndex by 1 and then set compress to pieceIndex.
        ++piece_index;
        compress = piece_index;
    }

    // 6. While c is not the EOF code point:
    while (c() != eof) {
        // 1. If pieceIndex is 8, IPv6-too-many-pieces validation error, return failure.
        if (piece_index == 8)
            return std::nullopt;
        // 2. If c is U+003A (:), then:
        if (c() == ':') {
            // 1. If compress is non-null, IPv6-multiple-compression validation error, return
            //    failure.
            if (compress)
                return std::nullopt;
            // 2. Increase pointer and pieceIndex by 1, set compress to pieceIndex, and then
            //    continue.
            ++pointer;
            ++piece_index;
            compress = piece_index;
            continue;
        }
        // 3. Let value and length be 0.
        std::uint32_t value = 0;
        std::size_t length = 0;
        // 4. While length is less than 4 and c is an ASCII hex digit, set value to
        //    value × 0x10 + c interpreted as hexadecimal number, and increase pointer and length
        //    by 1.
        while (length < 4 && c() != eof && is_ascii_hex_digit(static_cast<char>(c()))) {
            value = value * 0x10 + static_cast<std::uint32_t>(hex_digit_value(static_cast<char>(c())));
            ++pointer;
            ++length;
        }
        // 5. If c is U+002E (.), then:
        if (c() == '.') {
            // 1. If length is 0, IPv4-in-IPv6-invalid-code-point validation error, return failure.
            if (length == 0)
                return std::nullopt;
            // 2. Decrease pointer by length.
            pointer -= length;
            // 3. If pieceIndex is greater than 6, IPv4-in-IPv6-too-many-pieces validation error,
            //    return failure.
            if (piece_index > 6)
                return std::nullopt;
            // 4. Let numbersSeen be 0.
            int numbers_seen = 0;
            // 5. While c is not the EOF code point:
            while (c() != eof) {
                // 1. Let ipv4Piece be null.
                std::optional<std::uint32_t> ipv4_piece;
                // 2. If numbersSeen is greater than 0, then: if c is a U+002E (.) and numbersSeen
                //    is less than 4, then increase pointer by 1; otherwise, IPv4-in-IPv6-invalid-
                //    code-point validation error, return failure.
                if (numbers_seen > 0) {
                    if (c() == '.' && numbers_seen < 4)
                        ++pointer;
                    else
                        return std::nullopt;
                }
                // 3. If c is not an ASCII digit, IPv4-in-IPv6-invalid-code-point validation error,
                //    return failure.
                if (c() == eof || !is_ascii_digit(static_cast<char>(c())))
                    return std::nullopt;
                // 4. While c is an ASCII digit:
                while (c() != eof && is_ascii_digit(static_cast<char>(c()))) {
                    // 1. Let number be c interpreted as decimal number.
                    auto number = static_cast<std::uint32_t>(c() - '0');
                    // 2. If ipv4Piece is null, then set ipv4Piece to number. Otherwise, if
                    //    ipv4Piece is 0, IPv4-in-IPv6-invalid-code-point validation error, return
                    //    failure. Otherwise, set ipv4Piece to ipv4Piece × 10 + number.
                    if (!ipv4_piece)
                        ipv4_piece = number;
                    else if (*ipv4_piece == 0)
                        return std::nullopt;
                    else
                        ipv4_piece = *ipv4_piece * 10 + number;
                    // 3. If ipv4Piece is greater than 255, IPv4-in-IPv6-out-of-range-part
                    //    validation error, return failure.
                    if (*ipv4_piece > 255)
                        return std::nullopt;
                    // 4. Increase pointer by 1.
                    ++pointer;
                }
                // 5. Set address[pieceIndex] to address[pieceIndex] × 0x100 + ipv4Piece.
                address[piece_index] = static_cast<std::uint16_t>(address[piece_index] * 0x100 + *ipv4_piece);
                // 6. Increase numbersSeen by 1.
                ++numbers_seen;
                // 7. If numbersSeen is 2 or 4, then increase pieceIndex by 1.
                if (numbers_seen == 2 || numbers_seen == 4)
                    ++piece_index;
            }
            // 6. If numbersSeen is not 4, IPv4-in-IPv6-too-few-parts validation error, return
            //    failure.
            if (numbers_seen != 4)
                return std::nullopt;
            // 7. Break.
            break;
        }
        // 6. Otherwise, if c is U+003A (:): increase pointer by 1; if c is the EOF code point,
        //    IPv6-invalid-code-point validation error, return failure.
        if (c() == ':') {
            ++pointer;
            if (c() == eof)
                return std::nullopt;
        }
        // 7. Otherwise, if c is not the EOF code point, IPv6-invalid-code-point validation error,
        //    return failure.
        else if (c() != eof) {
            return std::nullopt;
        }
        // 8. Set address[pieceIndex] to value.
        address[piece_index] = static_cast<std::uint16_t>(value);
        // 9. Increase pieceIndex by 1.
        ++piece_index;
    }

    // 7. If compress is non-null, then:
    if (compress) {
        // 1. Let swaps be pieceIndex − compress.
        std::size_t swaps = piece_index - *compress;
        // 2. Set pieceIndex to 7.
        piece_index = 7;
        // 3. While pieceIndex is not 0 and swaps is greater than 0, swap address[pieceIndex] with
        //    address[compress + swaps − 1], and then decrease both pieceIndex and swaps by 1.
        while (piece_index != 0 && swaps > 0) {
            std::swap(address[piece_index], address[*compress + swaps - 1]);
            --piece_index;
            --swaps;
        }
    }
    // 8. Otherwise, if compress is null and pieceIndex is not 8, IPv6-too-few-pieces validation
    //    error, return failure.
    else if (piece_index != 8) {
        return std::nullopt;
    }
    // 9. Return address.
    return address;
}

std::string serialize_ipv4(IPv4Address address) {
    // 1. Let output be the empty string.
    std::string output;
    // 2. Let n be the value of address.
    // 3. For each i in the range 1 to 4, inclusive: prepend n % 256, serialized, to output; if i
    //    is not 4, prepend U+002E (.); set n to floor(n / 256).
    for (int i = 3; i >= 0; --i) {
        output += std::to_string((address >> (8 * i)) & 0xFF);
        if (i != 0)
            output.push_back('.');
    }
    // 4. Return output.
    return output;
}

std::string serialize_ipv6(const IPv6Address& address) {
    // 1. Let output be the empty string.
    std::string output;
    // 2. Let compress be an index to the first IPv6 piece in the first longest sequences of
    //    address's IPv6 pieces that are 0.
    // 3. If there is no sequence of address's IPv6 pieces that are 0 that is longer than 1, then
    //    set compress to null.
    std::optional<std::size_t> compress;
    std::size_t longest = 1;
    for (std::size_t i = 0; i < 8;) {
        if (address[i] != 0) {
            ++i;
            continue;
        }
        std::size_t end = i;
        while (end < 8 && address[end] == 0)
            ++end;
        if (end - i > longest) {
            longest = end - i;
            compress = i;
        }
        i = end;
    }
    // 4. Let ignore0 be false.
    bool ignore0 = false;
    // 5. For each pieceIndex in the range 0 to 7, inclusive:
    static constexpr char hex[] = "0123456789abcdef";
    for (std::size_t piece_index = 0; piece_index < 8; ++piece_index) {
        // 1. If ignore0 is true and address[pieceIndex] is 0, then continue.
        if (ignore0 && address[piece_index] == 0)
            continue;
        // 2. Otherwise, if ignore0 is true, set ignore0 to false.
        ignore0 = false;
        // 3. If compress is pieceIndex, then: append "::" if pieceIndex is 0 and U+003A (:)
        //    otherwise, set ignore0 to true and continue.
        if (compress == piece_index) {
            output += piece_index == 0 ? "::" : ":";
            ignore0 = true;
            continue;
        }
        // 4. Append address[pieceIndex], represented as the shortest possible lowercase
        //    hexadecimal number, to output.
        std::uint16_t piece = address[piece_index];
        bool started = false;
        for (int shift = 12; shift >= 0; shift -= 4) {
            int digit = (piece >> shift) & 0xF;
            if (digit != 0 || started || shift == 0) {
                output.push_back(hex[digit]);
                started = true;
            }
        }
        // 5. If pieceIndex is not 7, then append U+003A (:) to output.
        if (piece_index != 7)
            output.push_back(':');
    }
    // 6. Return output.
    return output;
}

}  // namespace corvane::url
