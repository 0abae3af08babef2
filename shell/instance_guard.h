// Port: the single-instance guard. At most one instance of the program runs per user session;
// every later launch hands its command line to that instance (the receiving instance) and ends
// before it creates any window, tray icon or other service.
//
// Use, once per process and before anything else of the program exists:
//
//     guard.set_hand_over([](const shell::Launch& later) { /* reveal the main window */ });
//     auto claim = guard.claim();
//     if (!claim) { print claim.error().message; exit non-zero }   // nothing else is started
//     if (claim->role == shell::InstanceRole::handed_over) exit(claim->exit_code);
//
// Threads: claim() and set_hand_over() are called on the process's main thread (the event
// loop's) before the event loop runs. The hand-over callback runs on the event-loop thread,
// only while the loop runs and never before the work posted ahead of the loop (the setup step),
// once per later launch, in the order the launches reached this instance; like every handler on
// that thread it must not block (see shell.h).
//
// How a claim fails:
//   - no session bus (or no other means of finding a running instance): not a failure. The
//     guard makes this an unguarded instance (role `unguarded`) and puts the one-line notice to
//     show on stderr in `notice`; such an instance receives no hand-overs;
//   - an instance is running but does not answer within the platform's time limit (it hangs):
//     error with code `primary_not_answering`; this process must not become a second receiving
//     instance and ends with a non-zero status;
//   - any other failure of the mechanism: error with code `failed`, ending the same way.
#pragma once

#include "base/error.h"

#include <functional>
#include <string>
#include <vector>

namespace corvane::shell {

// One launch of the program, as it is handed over.
struct Launch {
    std::vector<std::string> args;   // the program's path as started, then its arguments
    std::string cwd;                 // its working directory (may be empty when unknown)
    // The token the launcher gave for raising a window (XDG activation token or X11 startup
    // id on Linux); empty when there is none. The shell applies it to the main-window reveal
    // that follows the hand-over; the core only carries it.
    std::string activation_token;
};

enum class InstanceRole {
    primary,       // this process receives the later launches
    unguarded,     // no guard is possible here: runs alone, receives nothing
    handed_over,   // a receiving instance took this launch: end now with exit_code
};

struct InstanceClaim {
    InstanceRole role = InstanceRole::primary;
    int exit_code = 0;     // for handed_over: the receiving instance's answer (0: taken)
    std::string notice;    // for unguarded: the line to print on stderr, once
};

enum class GuardFailure { primary_not_answering, failed };

struct GuardError {
    GuardFailure code = GuardFailure::failed;
    std::string message;   // the text to show the user, e.g. on stderr
};

class InstanceGuard {
public:
    using HandOver = std::function<void(const Launch& later)>;

    virtual ~InstanceGuard() = default;

    // Installs the callback for later launches; done before claim().
    virtual void set_hand_over(HandOver on_later_launch) = 0;

    // Claims the receiving role for this process, or hands this process's own launch (its
    // arguments, working directory and activation token, which the platform knows) to the
    // running instance. Called once; blocks for at most the platform's time limit.
    virtual std::expected<InstanceClaim, GuardError> claim() = 0;
};

}  // namespace corvane::shell
