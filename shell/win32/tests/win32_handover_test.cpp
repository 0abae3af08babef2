// The hand-over message: what a second launch writes is read back exactly, and everything else
// another process could send is refused.
#include "shell/win32/win32_handover.h"

#include <gtest/gtest.h>

#include <cstring>

namespace corvane::win32 {
namespace {

// The view carries its length, so a NUL inside the text is kept.
std::vector<std::uint8_t> bytes(std::string_view text) { return {text.begin(), text.end()}; }

// Lowest byte first: 1000 (0x3e8) becomes e8 03 00 00.
std::string u32(std::uint32_t v) {
    std::string out;
    for (int i = 0; i < 4; ++i) out += static_cast<char>((v >> (8 * i)) & 0xff);
    return out;
}

// The length counts bytes, not characters: "C:\" becomes 03 00 00 00 and its three bytes.
std::string text(std::string_view t) { return u32(static_cast<std::uint32_t>(t.size())) + std::string(t); }

TEST(Win32Handover, RoundTripsArgumentsAndFolder) {
    // Covers an empty argument between others, an empty folder, text outside ASCII and an argument
    // of 100000 bytes.
    const Handover cases[] = {
        {{"C:\\Program Files\\Corvane\\corvane.exe"}, "C:\\"},
        {{"corvane.exe", "corvane://auth?code=a b&state=\"x\"", "", "\xda\xa9\xd9\x88\xd8\xb1\xd9\x88\xd8\xa7\xd9\x86"},
         "C:\\Users\\\xd9\x85\xd9\x86\\Desktop"},
        {{"corvane.exe", std::string(100000, 'x')}, ""},
    };
    for (const Handover& handover : cases) {
        auto encoded = encode_handover(handover);
        ASSERT_TRUE(encoded) << encoded.error().message;
        auto decoded = decode_handover(bytes(*encoded));
        ASSERT_TRUE(decoded) << decoded.error().message;
        EXPECT_EQ(*decoded, handover);
    }
}

TEST(Win32Handover, RefusesWhatNoLaunchSends) {
    // The count includes the folder, which comes first: 2 stands for the folder and one argument.
    // This message is accepted below, so the refusals that follow do not come from a mistake in
    // the helpers.
    const std::string valid = "CVH1" + u32(2) + text("C:\\") + text("corvane.exe");
    ASSERT_TRUE(decode_handover(bytes(valid)));
    // In "length cut inside" the last text still states 11 bytes while 9 are left. "a\0b" is given
    // its length 3, as the literal would otherwise end at the NUL.
    const struct {
        const char* name;
        std::string message;
    } cases[] = {
        {"empty", ""},
        {"other magic", "CVH2" + valid.substr(4)},
        {"no texts", "CVH1" + u32(0)},
        {"folder but no program path", "CVH1" + u32(1) + text("C:\\")},
        {"count beyond any command line", "CVH1" + u32(0xffffffff) + text("C:\\") + text("a")},
        {"count larger than the texts", "CVH1" + u32(3) + text("C:\\") + text("a")},
        {"length beyond the message", "CVH1" + u32(2) + text("C:\\") + u32(1000) + "abc"},
        {"length cut inside", valid.substr(0, valid.size() - 2)},
        {"trailing byte", valid + "x"},
        {"overlong UTF-8", "CVH1" + u32(2) + text("C:\\") + text("\xc0\xaf")},
        {"surrogate in UTF-8", "CVH1" + u32(2) + text("C:\\") + text("\xed\xa0\x80")},
        {"NUL inside a text", "CVH1" + u32(2) + text("C:\\") + text(std::string("a\0b", 3))},
        {"larger than the limit", "CVH1" + u32(2) + text("C:\\") + text(std::string(max_handover_bytes, 'x'))},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_FALSE(decode_handover(bytes(c.message)));
    }
}

// The encoder refuses on the sending side too: no program path, a NUL inside an argument, too many
// bytes, too many arguments.
TEST(Win32Handover, EncoderKeepsToTheLimits) {
    EXPECT_FALSE(encode_handover({{}, "C:\\"}));
    EXPECT_FALSE(encode_handover({{"corvane.exe", std::string("a\0b", 3)}, "C:\\"}));
    // The argument alone fills the limit, so the magic, the count and the lengths take the message
    // above it.
    EXPECT_FALSE(encode_handover({{"corvane.exe", std::string(max_handover_bytes, 'x')}, "C:\\"}));
    EXPECT_FALSE(encode_handover({std::vector<std::string>(max_handover_args + 1, "a"), "C:\\"}));
}

}  // namespace
}  // namespace corvane::win32
