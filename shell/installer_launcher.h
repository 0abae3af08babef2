// Port: handing an update the updater has downloaded, verified and saved to the system. Two
// ways, one per kind of platform:
//   - launch: start an installer program that replaces this one (the updater builds the
//     command, update/installer.h: the setup program itself, or the system installer with the
//     package); the process then ends. Windows: the shell-execute operation.
//   - install_package: hand a package file to the system's package service, which asks the
//     user for consent and installs it while this program runs on; the program then restarts
//     into the new version. Linux: a Debian package through PackageKit.
// A platform that cannot install updates refuses in available() (and probe_package_service).
//
// Threads: available() and launch() are called on the task runner's blocking pool, never on
// the event loop, and may block while the system starts the program. probe_package_service()
// and install_package() return at once and call `done` exactly once, later, on any thread;
// they never block the caller nor the event loop.
//
// Failure: an Error whose text says why, in the system's words where it has them (on Windows
// the shell-execute result's text, shell_execute_error below). The updater does not show it:
// a failed launch or install leaves the program running as it was.
#pragma once

#include "base/error.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace corvane::shell {

class InstallerLauncher {
public:
    virtual ~InstallerLauncher() = default;

    // Whether this platform can launch installers at all. Asked before the update check (and
    // again before anything is downloaded), so a platform without one never shows the update
    // dialog nor hides the program's windows for nothing.
    virtual Expected<void> available() const = 0;

    // Starts `file` with `parameters` (one text, the arguments already quoted and joined).
    // Success means the installer was started; the caller then ends the process.
    virtual Expected<void> launch(const std::string& file, const std::string& parameters) = 0;

    using PackageDone = std::function<void(Expected<void>)>;

    // Whether the system's package service can take a package now (asked before the user is
    // asked anything, so a system that cannot install never shows the update dialog). The
    // default: a platform without one.
    virtual void probe_package_service(PackageDone done) { done(fail(no_package_service)); }

    // Installs the package file at `path` through the system's package service; `done` is
    // told once the service has finished: success when the package is installed, otherwise
    // why not (the user refused, the service failed or went away, the time limit passed).
    // The file must stay in place until then.
    virtual void install_package(const std::string& path, PackageDone done) {
        (void)path;
        done(fail(no_package_service));
    }

    static constexpr char no_package_service[] = "this platform has no package service";
};

// The error text for a result of the Windows shell-execute operation (ShellExecuteW), in the
// system's own words where it has them; nothing for success (a result above 32). A function of
// the value alone, so the table is tested on every platform.
std::optional<std::string> shell_execute_error(std::intptr_t result);

}  // namespace corvane::shell
