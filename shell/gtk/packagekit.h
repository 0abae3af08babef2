// The system's package service, PackageKit, over the system bus: whether it is there, and
// the installation of one local package file with the user's consent.
//
// Plain GDBus rather than libpackagekit-glib2: the program needs four calls and two signals
// of one interface (CreateTransaction, SetHints, InstallFiles, Cancel; ErrorCode, Finished),
// and wants exactly this order on one connection with its own time limit. The library's task
// helpers do more than that on their own (a trusted attempt first, then a second request, or a
// simulation) and would be one more library in the package for what is a few messages.
//
// The transaction, as PackageKit expects it from an interactive program:
//   a private connection to the system bus (a transaction belongs to the connection that made
//   it, so every call goes over this one, and closing it ends PackageKit's interest in us);
//   CreateTransaction -> the transaction's path; SetHints(["interactive=true", "locale=…"]):
//   without interactive polkit refuses at once instead of asking the user; InstallFiles(0,
//   [path]): a local file is never trusted, so no ONLY_TRUSTED flag (the polkit action is
//   org.freedesktop.packagekit.package-install-untrusted, whose default asks for the
//   administrator's password); then the ErrorCode and Finished signals.
//
// Threads: both functions may be called from any thread; the work runs on the GLib main
// context of the program's event loop (the default context), asynchronously from start to
// end: nothing blocks that loop, and no loop is nested. `done` is called exactly once, on the
// event-loop thread, unless that loop has ended first (the program is closing: then nothing
// waits for the service, and the callback is dropped unsent).
#pragma once

#include "base/error.h"

#include <chrono>
#include <functional>
#include <string>

namespace corvane::gtk {

struct PackageKitOptions {
    // The bus to talk to: empty for the system bus (DBUS_SYSTEM_BUS_ADDRESS or its standard
    // socket); tests give the address of a bus of their own.
    std::string bus_address;
    // How long an installation may take, the user's password prompt included; then it is
    // cancelled and fails.
    std::chrono::seconds time_limit{std::chrono::minutes(10)};
};

using PackageKitDone = std::function<void(Expected<void>)>;

// Succeeds when org.freedesktop.PackageKit is owned on the bus or can be activated there;
// nothing is activated. Fails with "PackageKit is not on the system bus (neither running nor
// activatable)", or with why the bus could not be asked.
void probe_packagekit(const PackageKitOptions& options, PackageKitDone done);

// Installs the package file at `path` (an absolute path that PackageKit's daemon can read).
// Fails with the text of PackageKit's error ("the installation was not authorised: …" when
// polkit refused or the user cancelled the password prompt), "the package service stopped
// during the installation" when PackageKit left the bus, or "the package service did not
// finish the installation within N minutes".
void install_with_packagekit(const PackageKitOptions& options, std::string path, PackageKitDone done);

// The text for a PackageKit error code and its details (PkErrorEnum's numbers).
std::string packagekit_error_text(unsigned code, const std::string& details);

}  // namespace corvane::gtk
