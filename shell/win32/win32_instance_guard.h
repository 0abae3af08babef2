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
    // How long a second launch tries to reach the receiver (it may be starting or ending).
    std::chrono::milliseconds handover_timeout{10000};
    // How long the receiver gives one connection to send its hand-over and to close.
    std::chrono::milliseconds connection_deadline{2000};
};

class InstanceGuard {
public:
    enum class Role { receiver, handed_over };
    // Called on the guard's listener thread, once per hand-over, in arrival order; a shell
    // posts it on to its event loop. It must not destroy the guard.
    using Callback = std::function<void(Handover)>;

    // Makes this process the receiver, or hands `own` over to the running one (role
    // handed_over: the caller then ends with exit status 0, before making any window). Fails
    // when neither works before the hand-over timeout (for example a hung receiver).
    static Expected<std::unique_ptr<InstanceGuard>> start(const GuardOptions& options, Handover own,
                                                          Callback on_handover);

    virtual ~InstanceGuard() = default;
    virtual Role role() const = 0;
};

}  // namespace corvane::win32
