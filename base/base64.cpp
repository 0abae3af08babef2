// Base64 and base64url over libsodium's constant-time codecs.
#include "base/base64.h"

#include <sodium.h>

namespace corvane::base64 {
namespace {

// The encoded length libsodium reports counts the terminating NUL, so the buffer is never empty
// and dropping its last character is valid even for no input, which gives "". One byte in the
// padded variant takes 5, leaving 4 characters.
std::string encode_variant(const std::uint8_t* data, std::size_t size, int variant) {
    std::string out(sodium_base64_encoded_len(size, variant), '\0');
    sodium_bin2base64(out.data(), out.size(), data, size, variant);
    out.pop_back();  // the terminating NUL libsodium writes
    return out;
}

std::optional<std::vector<std::uint8_t>> decode_variant(std::string_view text, int variant) {
    // Room for 3 bytes per full group of 4 characters, plus 3 for an unpadded tail: 6 characters
    // get 6 bytes and need 4.
    std::vector<std::uint8_t> out(text.size() / 4 * 3 + 3);
    std::size_t length = 0;
    const char* end = nullptr;
    // No ignore set is passed, so whitespace is not skipped. Because `end` is passed, libsodium
    // reports success when it stops at a foreign character, which makes the check of `end` below
    // necessary.
    if (sodium_base642bin(out.data(), out.size(), text.data(), text.size(), nullptr, &length, &end,
                          variant) != 0)
        return std::nullopt;
    if (end != text.data() + text.size()) return std::nullopt;  // stopped before the end
    out.resize(length);
    return out;
}

}  // namespace

std::string encode(std::span<const std::uint8_t> bytes) {
    return encode_variant(bytes.data(), bytes.size(), sodium_base64_VARIANT_ORIGINAL);
}

std::string encode(std::string_view bytes) {
    return encode_variant(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size(),
                          sodium_base64_VARIANT_ORIGINAL);
}

std::optional<std::vector<std::uint8_t>> decode(std::string_view text) {
    return decode_variant(text, sodium_base64_VARIANT_ORIGINAL);
}

std::string encode_url(std::span<const std::uint8_t> bytes) {
    return encode_variant(bytes.data(), bytes.size(), sodium_base64_VARIANT_URLSAFE_NO_PADDING);
}

std::optional<std::vector<std::uint8_t>> decode_url(std::string_view text) {
    return decode_variant(text, sodium_base64_VARIANT_URLSAFE_NO_PADDING);
}

}  // namespace corvane::base64
