// The few cryptographic primitives the program uses, as thin wrappers over libsodium: SHA-256
// (the asset page's script hash, the sign-in proof key), BLAKE2b-512 and Ed25519 verification
// (update signatures), and the system random source. Nothing here is hand-written crypto.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string_view>

namespace corvane::crypto {

using Sha256 = std::array<std::uint8_t, 32>;
using Blake2b512 = std::array<std::uint8_t, 64>;
using Ed25519PublicKey = std::array<std::uint8_t, 32>;
using Ed25519Signature = std::array<std::uint8_t, 64>;

// Initialises libsodium once; false when the system random source cannot be used. Every
// function below calls it, so callers need not, but start-up may to fail early. libsodium ends
// the process by itself when the random source cannot be opened or read (here or in a later
// random call); it then says "no OS randomness" on the standard error stream first.
bool init();

Sha256 sha256(std::span<const std::uint8_t> data);
Sha256 sha256(std::string_view data);

Blake2b512 blake2b512(std::span<const std::uint8_t> data);

// True when `signature` is a valid Ed25519 signature of `message` by `key`.
bool ed25519_verify(const Ed25519Signature& signature, std::span<const std::uint8_t> message,
                    const Ed25519PublicKey& key);

// True when both texts have the same length and the same bytes; for equal lengths the time
// taken does not depend on where they differ (libsodium's sodium_memcmp).
bool constant_time_equal(std::string_view a, std::string_view b);

// Fills `out` from the system's cryptographic random source.
void random_bytes(std::span<std::uint8_t> out);

// A uniformly distributed number below `upper_bound` (no modulo bias).
std::uint32_t random_below(std::uint32_t upper_bound);

}  // namespace corvane::crypto
