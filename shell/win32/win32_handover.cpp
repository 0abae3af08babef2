// Writing and reading the hand-over message.
#include "shell/win32/win32_handover.h"

#include "base/utf8.h"

#include <algorithm>
#include <string_view>

namespace corvane::win32 {

namespace {

// Turns a working folder and its arguments into one flat message and back. The writer appends to a
// single string and checks the size limit before each text; the reader moves one position, `at`,
// forward and checks what is left before each step. The two must change together, because the
// reader accepts only the opening bytes, order and framing that the writer produces.
constexpr std::string_view magic = "CVH1";

void put_u32(std::string& out, std::uint32_t value) {
    // Shifting fixes the byte order whatever the machine's own: 258 becomes the bytes 2, 1, 0, 0.
    for (int i = 0; i < 4; ++i) out += static_cast<char>((value >> (8 * i)) & 0xff);
}

// UTF-8 without NUL: a NUL would cut the text short at the wide-string API.
bool plain_utf8(std::string_view text) {
    return text.find('\0') == std::string_view::npos && utf8::is_valid(text);
}

}  // namespace

Expected<std::string> encode_handover(const Handover& handover) {
    if (handover.args.empty()) return fail("a hand-over holds at least the program path");
    if (handover.args.size() > max_handover_args) return fail("too many arguments to hand over");
    std::string out(magic);
    // The working folder counts as one more text, so three arguments give a count of 4.
    put_u32(out, static_cast<std::uint32_t>(handover.args.size() + 1));
    auto put_text = [&](const std::string& text) -> bool {
        if (text.find('\0') != std::string::npos) return false;
        // The 4 is the length field. Testing before appending keeps the message within the limit
        // that the reader applies too.
        if (out.size() + 4 + text.size() > max_handover_bytes) return false;
        put_u32(out, static_cast<std::uint32_t>(text.size()));
        out += text;
        return true;
    };
    if (!put_text(handover.cwd)) return fail("the working folder cannot be handed over");
    for (const std::string& arg : handover.args)
        if (!put_text(arg)) return fail("the arguments cannot be handed over");
    return out;
}

Expected<Handover> decode_handover(std::span<const std::uint8_t> bytes) {
    if (bytes.size() > max_handover_bytes) return fail("hand-over too large");
    std::size_t at = 0;
    auto take_u32 = [&]() -> Expected<std::uint32_t> {
        // `at` never passes the end, so this subtraction cannot wrap around.
        if (bytes.size() - at < 4) return fail("hand-over cut short");
        std::uint32_t value = 0;
        for (int i = 0; i < 4; ++i) value |= std::uint32_t(bytes[at + i]) << (8 * i);
        at += 4;
        return value;
    };
    // The size is tested first because std::equal reads as many bytes as the magic has.
    if (bytes.size() < magic.size() || !std::equal(magic.begin(), magic.end(), bytes.begin()))
        return fail("not a hand-over");
    at = magic.size();
    auto count = take_u32();
    if (!count) return std::unexpected(count.error());
    // The working folder and at least the program path.
    if (*count < 2 || *count > max_handover_args + 1) return fail("hand-over with a wrong number of texts");
    Handover handover;
    for (std::uint32_t n = 0; n < *count; ++n) {
        auto length = take_u32();
        if (!length) return std::unexpected(length.error());
        // Tested before the text is built: with 10 bytes left, a length of 11 is refused without
        // reading past the end or taking memory for it.
        if (*length > bytes.size() - at) return fail("hand-over cut short");
        std::string text(reinterpret_cast<const char*>(bytes.data() + at), *length);
        at += *length;
        if (!plain_utf8(text)) return fail("hand-over text is not UTF-8");
        if (n == 0) handover.cwd = std::move(text);
        else handover.args.push_back(std::move(text));
    }
    if (at != bytes.size()) return fail("bytes after the hand-over");
    return handover;
}

}  // namespace corvane::win32
