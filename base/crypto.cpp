// libsodium behind the crypto wrappers.
#include "base/crypto.h"

#include <sodium.h>

#include <cstdio>
#include <cstdlib>

namespace corvane::crypto {

namespace {

// Whether this thread is in a call that reads the system's random source, so that libsodium's
// misuse handler can say why it ends the process: libsodium aborts by itself when that source
// cannot be opened or read, at set-up and at any later read.
thread_local bool reading_random = false;

class ReadingRandom {
public:
    ReadingRandom() : outer_(reading_random) { reading_random = true; }
    ~ReadingRandom() { reading_random = outer_; }
    ReadingRandom(const ReadingRandom&) = delete;
    ReadingRandom& operator=(const ReadingRandom&) = delete;

private:
    bool outer_;
};

// libsodium aborts after its handler returns; the handler says why first.
void misuse() {
    std::fputs(reading_random ? "no OS randomness\n" : "libsodium refused a call (misuse)\n", stderr);
}

}  // namespace

bool init() {
    static const bool ok = [] {
        (void)sodium_set_misuse_handler(misuse);
        const ReadingRandom reading;   // set-up opens the random source and reads from it
        return sodium_init() >= 0;
    }();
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
    const ReadingRandom reading;
    init();
    randombytes_buf(out.data(), out.size());
}

std::uint32_t random_below(std::uint32_t upper_bound) {
    const ReadingRandom reading;
    init();
    return randombytes_uniform(upper_bound);
}

}  // namespace corvane::crypto
