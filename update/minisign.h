// Checking an update package against its minisign signature: the public-key and signature
// file forms, the key id, Ed25519 over the package ("Ed") or over its BLAKE2b-512 digest
// ("ED"), the global signature over the trusted comment, and the signed-version rule that
// stops a tampered manifest from pairing a genuine old package with a new version number.
// The order of the checks is fixed: everything is decoded first, the key id is compared
// before any digest is computed, and only a package that passes all of them may be saved.
#pragma once

#include "base/crypto.h"
#include "base/error.h"

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace corvane::update {

struct MinisignPublicKey {
    std::array<std::uint8_t, 8> key_id{};
    crypto::Ed25519PublicKey key{};
};

struct MinisignSignature {
    bool prehashed = false;  // "ED": Ed25519 over BLAKE2b-512 of the data; "Ed": over the data
    std::array<std::uint8_t, 8> key_id{};
    crypto::Ed25519Signature signature{};
    std::string trusted_comment;  // the text after "trusted comment: "
    crypto::Ed25519Signature global_signature{};
};

// The two-line public-key file (untrusted comment, key line), and the configured form: the
// standard Base64 of that file.
Expected<MinisignPublicKey> parse_public_key_file(std::string_view file_text);
Expected<MinisignPublicKey> parse_public_key(std::string_view base64_text);

// The four-line signature file, and the form a manifest carries: its standard Base64.
Expected<MinisignSignature> parse_signature_file(std::string_view file_text);
Expected<MinisignSignature> parse_signature(std::string_view base64_text);

struct SignedVersionRule {
    std::string offer_version;  // the version the manifest announced
    bool required = false;      // a signature without a "version:" field fails when set
};

// The check on parsed values, in this order: the key id, the package signature, the global
// signature, the signed version (skipped when `rule` is empty). Parsing the texts comes first
// and is verify_package's.
Expected<void> verify(std::span<const std::uint8_t> data, const MinisignSignature& signature,
                      const MinisignPublicKey& key, const std::optional<SignedVersionRule>& rule);

// The whole check as the updater runs it: configured key text and manifest signature text.
Expected<void> verify_package(std::span<const std::uint8_t> data, std::string_view signature_base64,
                              std::string_view public_key_base64,
                              const std::optional<SignedVersionRule>& rule);

// The first "version:" field of a trusted comment's tab-separated fields, if any.
std::optional<std::string_view> signed_version(std::string_view trusted_comment);

// The key id as the public-key file's comment shows it (little-endian, upper-case hex).
std::string key_id_text(const std::array<std::uint8_t, 8>& key_id);

}  // namespace corvane::update
