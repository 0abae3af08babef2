// The browser sign-in request: the one pending sign-in (`SignIn`, a slot behind a lock), the
// random tokens and the S256 proof key (RFC 7636), the login address, and the bridge command
// `sign_in_browser` that makes a request and opens the login page in the default browser.
//
//     signin::SignIn pending;                       // empty at start-up
//     signin::sign_in_browser(pending, opener, done);   // stores, then opens; done gets the outcome
//     auto taken = pending.take_matching(state);    // at most once, within 599 whole seconds
//
// Threads: every operation of SignIn may be called from any thread; the lock is held only for
// the store and for the check-and-take, never while the browser opens or a window changes.
#pragma once

#include "base/error.h"
#include "shell/bridge.h"
#include "shell/services.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace corvane::signin {

using Clock = std::chrono::steady_clock;

struct PendingSignIn {
    std::string verifier;   // 43 base64url characters (32 random bytes)
    std::string state;      // 32 base64url characters (24 random bytes)
    Clock::time_point created_at;
};

// The oldest a request may be, in whole seconds, and still be taken.
inline constexpr std::int64_t max_age_seconds = 599;

class SignIn {
public:
    using Now = std::function<Clock::time_point()>;
    // `now` is the monotonic clock; tests hand in one of their own.
    explicit SignIn(Now now = &Clock::now) : now_(std::move(now)) {}
    SignIn(const SignIn&) = delete;
    SignIn& operator=(const SignIn&) = delete;

    Clock::time_point now() const { return now_(); }

    // Drops whatever the slot holds and keeps `request`.
    void store_pending(PendingSignIn request);

    // Hands over (and removes) the pending request when its state is `state` (same length, same
    // bytes, compared in constant time) and it is at most max_age_seconds whole seconds old;
    // otherwise leaves the slot exactly as it was and returns nothing.
    std::optional<PendingSignIn> take_matching(std::string_view state);

    // Whether a request is pending (for tests and diagnostics; takes the lock).
    bool has_pending() const;

private:
    Now now_;
    mutable std::mutex mutex_;
    std::optional<PendingSignIn> pending_;
};

// Fills its buffer from a random source; false when the source cannot be used.
using RandomSource = std::function<bool(std::span<std::uint8_t>)>;
// The operating system's cryptographic random source (libsodium).
[[nodiscard]] RandomSource system_random();

// `bytes` random bytes as base64url without padding (4 characters per 3 bytes, 2 or 3 for the
// rest). A source that fails ends the process at once with "no OS randomness".
[[nodiscard]] std::string random_token(std::size_t bytes, const RandomSource& source = system_random());

// base64url (no padding) of the SHA-256 of the verifier's ASCII bytes: always 43 characters.
[[nodiscard]] std::string code_challenge(std::string_view verifier);

// "https://APP_HOST/login?desktop=1&challenge=…&state=…", the values put in as they are (both
// are base64url).
[[nodiscard]] std::string login_url(std::string_view challenge, std::string_view state);

// Makes a request (verifier, state, created now), stores it, then asks `opener` to open its
// login address; `done` gets the opener's answer (see shell::Opener), a failure with the
// opener's text when it cannot open it. The request stays stored either way.
void sign_in_browser(SignIn& pending, shell::Opener& opener, shell::Opener::Done done,
                     const RandomSource& source = system_random());

// The bridge command on the one pending sign-in and the opener: takes no arguments, answers
// null or the opener's error text once the opener has answered.
class SignInCommand {
public:
    SignInCommand(SignIn& pending, shell::Opener& opener) : pending_(&pending), opener_(&opener) {}
    void operator()(shell::BridgeCall call) const;

private:
    SignIn* pending_;
    shell::Opener* opener_;
};

}  // namespace corvane::signin
