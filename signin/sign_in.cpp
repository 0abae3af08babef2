// The browser sign-in request (see sign_in.h).
#include "signin/sign_in.h"

#include "app/settings.h"
#include "base/base64.h"
#include "base/crypto.h"

#include <cstdio>
#include <cstdlib>
#include <vector>

namespace corvane::signin {

void SignIn::store_pending(PendingSignIn request) {
    std::lock_guard lock(mutex_);
    pending_ = std::move(request);
}

std::optional<PendingSignIn> SignIn::take_matching(std::string_view state) {
    // Read before locking, so a clock function handed in by a test does not run under the mutex.
    const Clock::time_point now = now_();
    std::lock_guard lock(mutex_);
    if (!pending_ || !crypto::constant_time_equal(pending_->state, state)) return std::nullopt;
    // The cast drops the fraction: an age of 599.9 s counts as 599 and passes, 600.0 s is refused.
    // A refused request stays in the slot until the next store replaces it.
    const auto age = std::chrono::duration_cast<std::chrono::seconds>(now - pending_->created_at);
    if (age.count() > max_age_seconds) return std::nullopt;
    std::optional<PendingSignIn> taken = std::move(pending_);
    // Moving from an optional leaves it engaged, so without this reset has_pending would still
    // report a request.
    pending_.reset();
    return taken;
}

bool SignIn::has_pending() const {
    std::lock_guard lock(mutex_);
    return pending_.has_value();
}

RandomSource system_random() {
    return [](std::span<std::uint8_t> out) {
        if (!crypto::init()) return false;
        crypto::random_bytes(out);
        return true;
    };
}

std::string random_token(std::size_t bytes, const RandomSource& source) {
    std::vector<std::uint8_t> buffer(bytes);
    // An empty std::function is caught first, since calling it would throw.
    if (!source || !source(buffer)) {
        std::fputs("no OS randomness\n", stderr);
        std::abort();
    }
    return base64::encode_url(buffer);
}

std::string code_challenge(std::string_view verifier) {
    // The hash covers the verifier's base64url text, not the random bytes it encodes.
    const crypto::Sha256 digest = crypto::sha256(verifier);
    return base64::encode_url(digest);
}

std::string login_url(std::string_view challenge, std::string_view state) {
    return settings::login_url() + "?desktop=1&challenge=" + std::string(challenge) +
           "&state=" + std::string(state);
}

void sign_in_browser(SignIn& pending, shell::Opener& opener, shell::Opener::Done done,
                     const RandomSource& source) {
    PendingSignIn request;
    request.verifier = random_token(32, source);
    // 24 bytes encode to 32 characters, inside the 16 to 64 that accepted_state allows.
    request.state = random_token(24, source);
    // Built before the move below empties request. Only the hash of the verifier goes into the
    // address.
    const std::string address = login_url(code_challenge(request.verifier), request.state);
    request.created_at = pending.now();
    // Stored before the browser opens: a callback may come back before the opener answers, and
    // a failed opening leaves the request usable.
    pending.store_pending(std::move(request));
    opener.open(address, std::move(done));
}

void SignInCommand::operator()(shell::BridgeCall call) const {
    // The reply moves into the callback because the opener may answer after this call has
    // returned.
    sign_in_browser(*pending_, *opener_, [reply = std::move(call.reply)](Expected<void> opened) {
        if (opened) reply.resolve(nullptr);
        else reply.reject(opened.error().message);
    });
}

}  // namespace corvane::signin
