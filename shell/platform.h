// Port: the facts of the system the program runs on, which the updater (the installer kind,
// the temporary folder, the launch arguments to restart with) and the window-state store (the
// configuration folder) need. Each platform's shell provides them.
//
// Threads: facts() may be called from any thread. It reads the environment and the system's
// folder table, and blocks no longer than that.
//
// Failure: when the system names no temporary folder or no per-user configuration folder, the
// error says which; nothing is cached, so a later call asks again.
#pragma once

#include "base/error.h"

#include <optional>
#include <string>
#include <vector>

namespace corvane::shell {

struct PlatformFacts {
    std::string os;                              // "linux", "windows"
    std::string arch;                            // "x86_64"
    std::optional<std::string> installer_kind;   // "nsis", "msi"; none on Linux
    std::string temp_dir;                        // the user's temporary folder
    std::string config_dir;                      // per-user configuration folder of the app id
    std::vector<std::string> launch_args;        // the process's arguments, program path first
    // Windows: the system folder (%SYSTEMROOT%), where msiexec.exe is found; none elsewhere or
    // when the variable is not set.
    std::optional<std::string> system_root;
};

class Platform {
public:
    virtual ~Platform() = default;
    virtual Expected<PlatformFacts> facts() const = 0;
};

}  // namespace corvane::shell
