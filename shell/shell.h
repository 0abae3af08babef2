// Port: the window shell as a whole. A platform (shell/gtk, the test shell, later a Windows
// shell) implements this one interface; the core reaches every window, service and the event
// loop through it and never learns which platform it runs on.
//
// The event-loop thread never blocks. Every handler the core gives a port (window, bridge,
// tray, hand-over) runs on it, and so does the shell's own work; none of them may wait there for
// another process or thread: no synchronous D-Bus or other IPC call, no nested main loop (a
// modal dialog run to its answer), no blocking file or network wait. A service that must ask
// another program asks asynchronously, with a time limit and a bound on what may be pending,
// and answers through a callback; blocking work goes to the task runner's blocking pool.
#pragma once

#include "base/error.h"
#include "shell/bridge.h"
#include "shell/config.h"
#include "shell/installer_launcher.h"
#include "shell/instance_guard.h"
#include "shell/platform.h"
#include "shell/proxy.h"
#include "shell/services.h"
#include "shell/tray.h"
#include "shell/windows.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace corvane::shell {

// Where the shell serves the program's own pages, and how its local origin looks.
struct AssetOrigin {
    std::string scheme;      // the private asset scheme, e.g. "corvane-asset" (host "localhost")
    std::string http_host;   // the host of the http(s) form of the local origin, if the shell has one
    std::string fallback_url;  // the local address of "/index.html"
    // Sources the local pages' connect-src must allow beyond "https://" + APP_HOST, for the
    // shell's own channels (e.g. the scheme of its bridge channel, "corvane-ipc:"); each is
    // appended to the directive as written, after a space.
    std::vector<std::string> connect_sources;
};

// The asset origin's answer for one requested path (the core decides it, the shell serves it).
struct AssetResponse {
    int status = 200;
    std::string content_type;
    std::string body;
    std::string content_security_policy;   // empty: no policy header
};
using AssetHandler = std::function<AssetResponse(const std::string& path)>;

class Shell {
public:
    virtual ~Shell() = default;

    // The platform's own reading of the command line, before anything else: its conventions for
    // help, version and a bad option. nullopt to go on; otherwise the launch ends here with that
    // exit status (the shell has written the answer). Arguments it leaves alone (a deep link)
    // are the deep-link service's.
    virtual std::optional<int> answer_command_line() { return std::nullopt; }

    // Runs the event loop. `setup` runs once on the event-loop thread as soon as it starts; if
    // it fails, the shell reports the error on stderr and run() returns non-zero. Returns the
    // exit code once an exit was requested or the last window closed.
    virtual int run(std::function<Expected<void>()> setup) = 0;

    // Runs `fn` on the event-loop thread; callable from any thread. Fails when the loop has
    // ended (the function is then dropped).
    virtual Expected<void> post(std::function<void()> fn) = 0;

    // Asks the event loop to end with `code`; callable from any thread. Every window closes.
    virtual void exit(int code) = 0;

    virtual Windows& windows() = 0;
    // The single-instance guard; claimed by start-up before anything else (instance_guard.h).
    virtual InstanceGuard& instance_guard() = 0;
    virtual Notifier& notifier() = 0;
    virtual Opener& opener() = 0;
    virtual MessageDialogs& dialogs() = 0;
    virtual Tray& tray() = 0;
    virtual Files& files() = 0;
    // The system's proxy settings as the web engine applies them (shell/proxy.h). Shared, so
    // that a thread which outlives the shell (the never-joined probe) may still hold it.
    virtual std::shared_ptr<ProxyResolver> proxy_resolver() = 0;

    // Installs the end-of-run work: run once on the event-loop thread when the loop ends the
    // ordinary way after a successful setup (an exit asked for, the last window closed, a
    // signal that ends the session), while the windows that are still open exist. Not run
    // when the setup step failed, nor when the process ends without its loop (a launch handed
    // over to the running copy, an installer taking over). Installed once before run().
    virtual void set_exit_hook(std::function<void()> hook) = 0;

    // Installs the handler of bridge calls; done once before run().
    virtual void set_bridge_handler(BridgeHandler handler) = 0;

    // The asset origin and what it serves; the handler is installed once before run() and is
    // called on the event-loop thread.
    virtual AssetOrigin asset_origin() const = 0;
    virtual void set_asset_handler(AssetHandler handler) = 0;

    // Ends the event loop like exit(0), then starts the program again with the same arguments.
    virtual void restart() = 0;
    // Before handing over to an installer: removes the tray icon and hides every window, on
    // the event-loop thread; returns once done. The windows' placements still answer where
    // they were and that they were shown (the release is not the user hiding them), so the
    // state saved on the way out is the user's.
    virtual void release() = 0;

    // The platform services of the updater and the window-state store (shell/platform.h,
    // shell/installer_launcher.h); both live as long as the shell.
    virtual const Platform& platform() const = 0;
    virtual InstallerLauncher& installer_launcher() = 0;
};

// Implemented by the platform the executable links (shell/gtk on Linux), with the program's
// configuration as the program's composition point made it (program/composition.h).
std::unique_ptr<Shell> make_platform_shell(ShellConfig config, int argc, char** argv);

}  // namespace corvane::shell
