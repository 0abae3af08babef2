// Base64 and base64url: RFC 4648 vectors both ways, and the strictness the signature check
// depends on (one text, one meaning).
#include "base/base64.h"
#include "base/crypto.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Checks the base64 coders against fixed texts and two digest functions against fixed hex strings.
// Each row is encoded in both alphabets and the expected texts are decoded back, while a second
// test feeds each decoder text it has to refuse. The text_of helper turns decoded bytes into a
// string for comparison.
std::string text_of(const std::vector<std::uint8_t>& bytes) { return {bytes.begin(), bytes.end()}; }

TEST(Base64, Rfc4648VectorsRoundTrip) {
    struct Case {
        const char* plain;
        const char* standard;
        const char* url;
    } table[] = {
        {"", "", ""},
        {"f", "Zg==", "Zg"},
        {"fo", "Zm8=", "Zm8"},
        {"foo", "Zm9v", "Zm9v"},
        {"foob", "Zm9vYg==", "Zm9vYg"},
        {"fooba", "Zm9vYmE=", "Zm9vYmE"},
        {"foobar", "Zm9vYmFy", "Zm9vYmFy"},
        {"\xfb\xff\xbf", "+/+/", "-_-_"},
    };
    // The last row's bytes fb ff bf split into the six-bit values 62, 63, 62, 63, the two places
    // where the alphabets differ, hence +/+/ against -_-_.
    for (const auto& c : table) {
        SCOPED_TRACE(c.plain);
        std::string plain = c.plain;
        EXPECT_EQ(corvane::base64::encode(plain), c.standard);
        EXPECT_EQ(corvane::base64::encode_url(
                      std::span(reinterpret_cast<const std::uint8_t*>(plain.data()), plain.size())),
                  c.url);
        auto standard = corvane::base64::decode(c.standard);
        auto url = corvane::base64::decode_url(c.url);
        ASSERT_TRUE(standard && url);
        EXPECT_EQ(text_of(*standard), plain);
        EXPECT_EQ(text_of(*url), plain);
    }
}

TEST(Base64, DecodingIsStrict) {
    // Zh== would give the same byte as Zg==, since h (33) differs from g (32) only in the four
    // bits left over after the byte.
    for (const char* bad : {"Zg", "Zg=", "Zg==\n", " Zm9v", "Zm9v\n", "Zm 9v", "Zh==", "Zm9v=",
                            "-_-_", "Zm9v*", "Zg==Zg=="}) {
        SCOPED_TRACE(bad);
        EXPECT_FALSE(corvane::base64::decode(bad).has_value());
    }
    for (const char* bad : {"Zg==", "+/+/", "Zh", "Zm9v\n"}) {
        SCOPED_TRACE(bad);
        EXPECT_FALSE(corvane::base64::decode_url(bad).has_value());
    }
}

TEST(Crypto, DigestsMatchKnownVectors) {
    auto hex = [](auto digest) {
        std::string out;
        // Two digits per byte, high half first: 0xba gives b, then a. The index stays within 0 to
        // 15 only for unsigned bytes.
        for (auto b : digest) out += "0123456789abcdef"[b >> 4], out += "0123456789abcdef"[b & 15];
        return out;
    };
    EXPECT_EQ(hex(corvane::crypto::sha256("abc")),
              "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    std::string abc = "abc";
    EXPECT_EQ(hex(corvane::crypto::blake2b512(
                  std::span(reinterpret_cast<const std::uint8_t*>(abc.data()), abc.size()))),
              "ba80a53f981c4d0d6a2797b69f12f6e94c212f14685ac4b74b12bb6fdbffa2d1"
              "7d87c5392aab792dc252d5de4533cc9518d38aa8dbf1925ab92386edd4009923");
}

}  // namespace
