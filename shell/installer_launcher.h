// Port: starting the installer of an update the updater has downloaded, verified and saved.
// The updater builds the command (update/installer.h: the setup program itself, or the system
// installer with the package); the launcher only starts it. Each platform's shell provides
// one: the shell-execute operation on Windows; a platform that cannot install updates refuses.
//
// Threads: both methods are called on the task runner's blocking pool, never on the event
// loop, and may block while the system starts the program.
//
// Failure: an Error whose text says why, in the system's words where it has them (on Windows
// the shell-execute result's text, update::shell_execute_error). The updater does not show it:
// a failed launch leaves the program running as it was.
#pragma once

#include "base/error.h"

#include <string>

namespace corvane::shell {

class InstallerLauncher {
public:
    virtual ~InstallerLauncher() = default;

    // Whether this platform can launch installers at all. Asked before anything is downloaded,
    // so a platform without one never hides the program's windows for nothing.
    virtual Expected<void> available() const = 0;

    // Starts `file` with `parameters` (one text, the arguments already quoted and joined).
    // Success means the installer was started; the caller then ends the process.
    virtual Expected<void> launch(const std::string& file, const std::string& parameters) = 0;
};

}  // namespace corvane::shell
