// The single-instance guard on Windows: a named mutex marks the running (receiving) instance
// and a named pipe carries a second launch's working folder and arguments to it.
//
// Both names hold the user's SID, the mutex lives in the session's own namespace ("Local\")
// and the pipe's name adds the session id, so instances of other users and other logon
// sessions never meet. The pipe admits only this user (its DACL), local clients only, and a
// client connects at identification level, so the receiver cannot act as it. The receiver
// reads at most max_handover_bytes per connection, gives each connection a deadline, and
// drops whatever does not decode (win32_handover.h); a client that connects and stalls delays
// the next hand-over by at most that deadline.
//
// A second launch checks that the pipe's server runs as this user, lets the receiver take the
// foreground (AllowSetForegroundWindow), sends its hand-over and waits for the receiver's
// acknowledgement, which comes once the hand-over callback has returned. It does not retry
// after sending, so a hand-over is delivered at most once, and exactly once when the
// acknowledgement arrives.
#pragma once

#include "base/error.h"
#include "shell/instance_guard.h"
#include "shell/win32/win32_handover.h"

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace corvane::win32 {

struct GuardNames {
    std::wstring mutex;   // "Local\<app id>.instance.<SID>"
    std::wstring pipe;    // "\\.\pipe\<app id>.instance.<SID>.<session id>"
    std::wstring sid;     // the user's SID in its string form
};

// The names for this process's user and session.
Expected<GuardNames> guard_names(std::string_view app_id);

struct GuardOptions {
    std::string app_id;
    std::string product_name = "Corvane";   // names the program in the failure texts
    // How long a second launch tries to reach the receiver (it may be starting or ending).
    std::chrono::milliseconds handover_timeout{10000};
    // How long the receiver gives one connection to send its hand-over and to close.
    std::chrono::milliseconds connection_deadline{2000};
};

// The mechanism.
class MutexPipeGuard {
public:
    enum class Role { receiver, handed_over };
    // Called on the guard's listener thread, once per hand-over, in arrival order; it must not
    // destroy the guard.
    using Callback = std::function<void(Handover)>;

    // Makes this process the receiver, or hands `own` over to the running one (role
    // handed_over: the caller then ends with exit status 0, before making any window). Fails
    // with primary_not_answering when an instance runs but takes no hand-over before the
    // timeout (it hangs), and with failed for anything else of the mechanism.
    static std::expected<std::unique_ptr<MutexPipeGuard>, shell::GuardError> start(const GuardOptions& options,
                                                                                  Handover own,
                                                                                  Callback on_handover);

    virtual ~MutexPipeGuard() = default;
    virtual Role role() const = 0;
};

// The single-instance guard port on the mechanism. claim() hands over this process's own
// arguments and working folder (Windows has no activation token: the receiver is allowed the
// foreground instead). Each hand-over reaches the callback through `post`, the shell's way onto
// its event-loop thread; one that cannot be posted (the loop has ended) is dropped.
class Win32InstanceGuard final : public shell::InstanceGuard {
public:
    using Post = std::function<Expected<void>(std::function<void()>)>;
    Win32InstanceGuard(GuardOptions options, Post post);
    ~Win32InstanceGuard() override;

    void set_hand_over(HandOver on_later_launch) override;
    std::expected<shell::InstanceClaim, shell::GuardError> claim() override;

    // Gives the receiving role up (the pipe, then the mutex) and returns once no hand-over is
    // being taken any more; later launches then find no receiver here. The shell calls it
    // before it starts the program again, so the new process becomes the receiver instead of
    // handing over to this ending one. Not from the hand-over callback.
    void release();

private:
    GuardOptions options_;
    Post post_;
    HandOver hand_over_;   // set before claim(), read on the event-loop thread after
    bool claimed_ = false;
    std::unique_ptr<MutexPipeGuard> guard_;
};

}  // namespace corvane::win32
