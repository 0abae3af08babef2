// libsodium behind the crypto wrappers.
#include "base/crypto.h"

#include <sodium.h>

namespace corvane::crypto {

bool init() {
    static const bool ok = sodium_init() >= 0;
    return ok;
}

Sha256 sha256(std::span<const std::uint8_t> data) {
    init();
    Sha256 out;
    crypto_hash_sha256(out.data(), data.data(), data.size());
    return out;
}

Sha256 sha256(std::string_view data) {
    return sha256(std::span(reinterpret_cast<const std::uint8_t*>(data.data()), data.size()));
}

Blake2b512 blake2b512(std::span<const std::uint8_t> data) {
    init();
    Blake2b512 out;
    crypto_generichash(out.data(), out.size(), data.data(), data.size(), nullptr, 0);
    return out;
}

bool ed25519_verify(const Ed25519Signature& signature, std::span<const std::uint8_t> message,
                    const Ed25519PublicKey& key) {
    init();
    return crypto_sign_verify_detached(signature.data(), message.data(), message.size(),
                                       key.data()) == 0;
}

bool constant_time_equal(std::string_view a, std::string_view b) {
    init();
    if (a.size() != b.size()) return false;
    if (a.empty()) return true;
    return sodium_memcmp(a.data(), b.data(), a.size()) == 0;
}

void random_bytes(std::span<std::uint8_t> out) {
    if (out.empty()) return;   // an empty span may have no storage, which libsodium must not get
    init();
    randombytes_buf(out.data(), out.size());
}

std::uint32_t random_below(std::uint32_t upper_bound) {
    init();
    return randombytes_uniform(upper_bound);
}

}  // namespace corvane::crypto
