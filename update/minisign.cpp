// minisign framing over libsodium: decoding the key and signature files and the checks in
// their fixed order.
#include "update/minisign.h"

#include "base/base64.h"
#include "base/semver.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace corvane::update {
namespace {

constexpr std::string_view trusted_prefix = "trusted comment: ";

// Splits at line feeds only; a carriage return stays part of its line (and then fails the
// Base64 or signature check), so a file has exactly one reading.
std::vector<std::string_view> lines_of(std::string_view text) {
    // The result has at least one element: empty text gives one empty line, and a final line feed
    // adds an empty last line. The views point into `text`, which must outlive them.
    std::vector<std::string_view> out;
    std::size_t start = 0;
    while (true) {
        std::size_t nl = text.find('\n', start);
        if (nl == std::string_view::npos) {
            out.push_back(text.substr(start));
            return out;
        }
        out.push_back(text.substr(start, nl - start));
        start = nl + 1;
    }
}

// Both this view and the one from as_bytes borrow their memory, so the source must stay alive and
// unchanged while they are used.
std::string_view as_text(const std::vector<std::uint8_t>& bytes) {
    return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

std::span<const std::uint8_t> as_bytes(std::string_view text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

}  // namespace

std::string key_id_text(const std::array<std::uint8_t, 8>& key_id) {
    std::string out;
    // Bytes are written last to first, so the id reads as a little-endian number: bytes 01 02 03
    // 04 05 06 07 08 print as "0807060504030201". Testing before the decrement lets the unsigned
    // index reach 0 and stop without wrapping.
    for (std::size_t i = key_id.size(); i-- > 0;) {
        out += "0123456789ABCDEF"[key_id[i] >> 4];
        out += "0123456789ABCDEF"[key_id[i] & 15];
    }
    return out;
}

Expected<MinisignPublicKey> parse_public_key_file(std::string_view file_text) {
    auto lines = lines_of(file_text);
    // Only the second line is read as the key. The first line's content is not examined, and lines
    // after the second are ignored.
    if (lines.size() < 2) return fail("the update public key is not a minisign public-key file");
    auto raw = base64::decode(lines[1]);
    // The 42 bytes are 2 of algorithm, 8 of key id and 32 of Ed25519 key. The exact size is
    // settled here, so the indexing and copies below stay in bounds.
    if (!raw || raw->size() != 42)
        return fail("the update public key's key line is not 42 bytes of Base64");
    if ((*raw)[0] != 'E' || (*raw)[1] != 'd')
        return fail("the update public key uses an unsupported algorithm");
    MinisignPublicKey key;
    std::copy_n(raw->begin() + 2, 8, key.key_id.begin());
    std::copy_n(raw->begin() + 10, 32, key.key.begin());
    return key;
}

Expected<MinisignPublicKey> parse_public_key(std::string_view base64_text) {
    auto file = base64::decode(base64_text);
    if (!file) return fail("the update public key is not valid Base64");
    // The view borrows from `file`, which lives until the return; the parsed key holds copies and
    // so outlasts it.
    return parse_public_key_file(as_text(*file));
}

Expected<MinisignSignature> parse_signature_file(std::string_view file_text) {
    auto lines = lines_of(file_text);
    if (lines.size() < 4) return fail("the update signature is not a minisign signature file");
    auto raw = base64::decode(lines[1]);
    // The layout is 2 bytes of algorithm, 8 of key id and 64 of signature, 74 in total; the copies
    // below rely on it.
    if (!raw || raw->size() != 74)
        return fail("the update signature's signature line is not 74 bytes of Base64");
    // The second letter selects what was signed: "d" the data itself, "D" its BLAKE2b-512 digest.
    // It is kept as `prehashed`, which verify uses to choose the matching check.
    if ((*raw)[0] != 'E' || ((*raw)[1] != 'd' && (*raw)[1] != 'D'))
        return fail("the update signature uses an unsupported algorithm");
    if (!lines[2].starts_with(trusted_prefix))
        return fail("the update signature's third line is not a trusted comment");
    auto global = base64::decode(lines[3]);
    if (!global || global->size() != 64)
        return fail("the update signature's global signature is not 64 bytes of Base64");

    MinisignSignature sig;
    sig.prehashed = (*raw)[1] == 'D';
    std::copy_n(raw->begin() + 2, 8, sig.key_id.begin());
    std::copy_n(raw->begin() + 10, 64, sig.signature.begin());
    // The prefix is dropped because the global signature covers only the text after it; keeping it
    // would make the check in verify fail.
    sig.trusted_comment = std::string(lines[2].substr(trusted_prefix.size()));
    std::copy_n(global->begin(), 64, sig.global_signature.begin());
    return sig;
}

Expected<MinisignSignature> parse_signature(std::string_view base64_text) {
    auto file = base64::decode(base64_text);
    if (!file) return fail("the update signature is not valid Base64");
    return parse_signature_file(as_text(*file));
}

// Fields are separated by tabs, and one counts only when "version:" opens it. From "file:a" and
// "version:1.2.3" with a tab between them the result is "1.2.3"; the first match wins. The
// returned view points into the argument.
std::optional<std::string_view> signed_version(std::string_view trusted_comment) {
    constexpr std::string_view field = "version:";
    std::size_t start = 0;
    // `<=` admits start == size, reached after a trailing tab; `substr` accepts that position and
    // yields an empty last field, after which the loop ends.
    while (start <= trusted_comment.size()) {
        std::size_t tab = trusted_comment.find('\t', start);
        std::string_view part = trusted_comment.substr(
            start, tab == std::string_view::npos ? std::string_view::npos : tab - start);
        if (part.starts_with(field)) return part.substr(field.size());
        if (tab == std::string_view::npos) break;
        start = tab + 1;
    }
    return std::nullopt;
}

namespace {

// Both parse as semantic versions: equal in every part, build included. Otherwise the texts
// (leading "v" removed) must match byte for byte.
bool denotes_same_version(std::string_view signed_text, std::string_view offer_text) {
    // The signed text arrives with its leading "v" already removed by verify, so only the offered
    // one is stripped here. "1.2.0+1" and "1.2.0+2" are therefore different versions, although
    // semantic-version precedence ignores the build.
    auto a = semver::parse(signed_text);
    auto b = semver::parse(semver::strip_leading_v(offer_text));
    if (a && b) return *a == *b;
    return signed_text == semver::strip_leading_v(offer_text);
}

}  // namespace

Expected<void> verify(std::span<const std::uint8_t> data, const MinisignSignature& signature,
                      const MinisignPublicKey& key, const std::optional<SignedVersionRule>& rule) {
    // Comparing ids first gives a wrong key its own message instead of a general mismatch. The id
    // is only a label; the signature checks below decide.
    if (signature.key_id != key.key_id)
        return fail("the update was signed with another key (key id " + key_id_text(signature.key_id) +
                    ", expected " + key_id_text(key.key_id) + ")");

    bool valid = false;
    if (signature.prehashed) {
        // In this form the signed message is the 64-byte digest, so verifying against the raw data
        // would fail for a good signature.
        crypto::Blake2b512 digest = crypto::blake2b512(data);
        valid = crypto::ed25519_verify(signature.signature, digest, key.key);
    } else {
        valid = crypto::ed25519_verify(signature.signature, data, key.key);
    }
    if (!valid) return fail("the update package does not match its signature");

    // The global signature covers the 64 signature bytes followed by the comment, in that order,
    // which ties the comment to this very signature: it cannot be moved to another package's
    // signature.
    std::vector<std::uint8_t> signed_comment(signature.signature.begin(), signature.signature.end());
    auto comment = as_bytes(signature.trusted_comment);
    signed_comment.insert(signed_comment.end(), comment.begin(), comment.end());
    if (!crypto::ed25519_verify(signature.global_signature, signed_comment, key.key))
        return fail("the update signature's trusted comment is not signed by the update key");

    // The version is read only after the global signature has held, because until then the comment
    // is unverified text. Without a rule the version is not compared at all.
    if (rule) {
        auto version = signed_version(signature.trusted_comment);
        if (!version) {
            // When the rule does not require a version, a comment without one is accepted; a
            // version that is present must match in either case.
            if (rule->required) return fail("the update signature does not name a signed version");
        } else {
            std::string_view signed_text = semver::strip_leading_v(*version);
            if (!denotes_same_version(signed_text, rule->offer_version))
                return fail("The update was signed for version " + std::string(signed_text) +
                            " but the update endpoint announced version " + rule->offer_version +
                            ". The endpoint response may have been tampered with to force installing "
                            "a different release.");
        }
    }
    return {};
}

Expected<void> verify_package(std::span<const std::uint8_t> data, std::string_view signature_base64,
                              std::string_view public_key_base64,
                              const std::optional<SignedVersionRule>& rule) {
    // The key is decoded before the signature, so when both are malformed the error is about the
    // key. Nothing is hashed or verified until both have parsed.
    auto key = parse_public_key(public_key_base64);
    if (!key) return std::unexpected(key.error());
    auto signature = parse_signature(signature_base64);
    if (!signature) return std::unexpected(signature.error());
    return verify(data, *signature, *key, rule);
}

}  // namespace corvane::update
