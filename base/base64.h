// Base64 in its two forms: the standard alphabet with "=" padding (minisign files, signature
// texts, the update key) and base64url without padding (tokens, proof keys). Both are thin
// wrappers over libsodium; decoding is strict (no whitespace, no stray characters, padding
// and unused bits as the variant demands), so one text has one meaning.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace corvane::base64 {

std::string encode(std::span<const std::uint8_t> bytes);
std::string encode(std::string_view bytes);
std::optional<std::vector<std::uint8_t>> decode(std::string_view text);

std::string encode_url(std::span<const std::uint8_t> bytes);
std::optional<std::vector<std::uint8_t>> decode_url(std::string_view text);

}  // namespace corvane::base64
