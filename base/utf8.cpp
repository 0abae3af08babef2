// The WHATWG UTF-8 decoder (https://encoding.spec.whatwg.org/#utf-8-decoder), written as the
// standard's state machine so that the number of U+FFFD produced for a broken sequence is the
// browser's number.
#include "base/utf8.h"

#include <cstdint>

namespace corvane::utf8 {

namespace {

constexpr char32_t replacement_character = 0xFFFD;

// The decoder's state between bytes: how many continuation bytes are still needed, the code
// point so far, and the range the next continuation byte must fall into (which is how the
// decoder refuses overlong forms, surrogates and values above U+10FFFF).
struct Decoder {
    char32_t code_point = 0;
    int bytes_seen = 0;
    int bytes_needed = 0;
    std::uint8_t lower_boundary = 0x80;
    std::uint8_t upper_boundary = 0xBF;
};

enum class Step { continue_, emit, error, error_and_reprocess };

// One run of the decoder's handler for `byte`; on Step::emit the finished code point is in
// `emitted`.
Step handle_byte(Decoder& decoder, std::uint8_t byte, char32_t& emitted) {
    // 3. If UTF-8 bytes needed is 0, based on byte:
    if (decoder.bytes_needed == 0) {
        if (byte <= 0x7F) {
            emitted = byte;
            return Step::emit;
        }
        if (byte >= 0xC2 && byte <= 0xDF) {
            decoder.bytes_needed = 1;
            decoder.code_point = byte & 0x1F;
        } else if (byte >= 0xE0 && byte <= 0xEF) {
            if (byte == 0xE0)
                decoder.lower_boundary = 0xA0;
            if (byte == 0xED)
                decoder.upper_boundary = 0x9F;
            decoder.bytes_needed = 2;
            decoder.code_point = byte & 0x0F;
        } else if (byte >= 0xF0 && byte <= 0xF4) {
            if (byte == 0xF0)
                decoder.lower_boundary = 0x90;
            if (byte == 0xF4)
                decoder.upper_boundary = 0x8F;
            decoder.bytes_needed = 3;
            decoder.code_point = byte & 0x07;
        } else {
            return Step::error;
        }
        return Step::continue_;
    }

    // 4. If byte is not in the range UTF-8 lower boundary to UTF-8 upper boundary, inclusive:
    //    reset the state, restore byte to the stream (it is processed again) and report an error.
    if (byte < decoder.lower_boundary || byte > decoder.upper_boundary) {
        decoder = Decoder{};
        return Step::error_and_reprocess;
    }

    // 5.-7. Accumulate the continuation byte.
    decoder.lower_boundary = 0x80;
    decoder.upper_boundary = 0xBF;
    decoder.code_point = (decoder.code_point << 6) | (byte & 0x3F);
    ++decoder.bytes_seen;
    if (decoder.bytes_seen != decoder.bytes_needed)
        return Step::continue_;

    // 8.-9. The sequence is complete.
    emitted = decoder.code_point;
    decoder = Decoder{};
    return Step::emit;
}

}  // namespace

void append_code_point(std::string& output, char32_t code_point) {
    if (code_point < 0x80) {
        output.push_back(static_cast<char>(code_point));
    } else if (code_point < 0x800) {
        output.push_back(static_cast<char>(0xC0 | (code_point >> 6)));
        output.push_back(static_cast<char>(0x80 | (code_point & 0x3F)));
    } else if (code_point < 0x10000) {
        output.push_back(static_cast<char>(0xE0 | (code_point >> 12)));
        output.push_back(static_cast<char>(0x80 | ((code_point >> 6) & 0x3F)));
        output.push_back(static_cast<char>(0x80 | (code_point & 0x3F)));
    } else {
        output.push_back(static_cast<char>(0xF0 | (code_point >> 18)));
        output.push_back(static_cast<char>(0x80 | ((code_point >> 12) & 0x3F)));
        output.push_back(static_cast<char>(0x80 | ((code_point >> 6) & 0x3F)));
        output.push_back(static_cast<char>(0x80 | (code_point & 0x3F)));
    }
}

bool is_valid(std::string_view bytes) {
    Decoder decoder;
    char32_t emitted = 0;
    for (char c : bytes) {
        auto step = handle_byte(decoder, static_cast<std::uint8_t>(c), emitted);
        if (step == Step::error || step == Step::error_and_reprocess)
            return false;
    }
    return decoder.bytes_needed == 0;
}

std::string decode_without_bom(std::string_view bytes) {
    // Almost every input is already well-formed; then the text is the bytes themselves.
    if (is_valid(bytes))
        return std::string(bytes);

    std::string output;
    output.reserve(bytes.size() + 8);
    Decoder decoder;
    char32_t emitted = 0;
    for (std::size_t i = 0; i < bytes.size();) {
        auto step = handle_byte(decoder, static_cast<std::uint8_t>(bytes[i]), emitted);
        switch (step) {
        case Step::continue_:
            ++i;
            break;
        case Step::emit:
            append_code_point(output, emitted);
            ++i;
            break;
        case Step::error:
            append_code_point(output, replacement_character);
            ++i;
            break;
        case Step::error_and_reprocess:
            // The byte is not consumed: it starts over in the reset state.
            append_code_point(output, replacement_character);
            break;
        }
    }
    // End of queue with a sequence still open: one error for the unfinished sequence.
    if (decoder.bytes_needed != 0)
        append_code_point(output, replacement_character);
    return output;
}

}  // namespace corvane::utf8
