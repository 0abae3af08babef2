// The shell-execute operation (ShellExecuteW) behind two services: the opener, which hands an
// address to the system's default program for it, and the installer launcher of the updater.
#pragma once

#include "base/error.h"
#include "shell/installer_launcher.h"
#include "shell/services.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace corvane::win32 {

// ShellExecuteW with no owner window, the verb, file and parameters (UTF-8), no working folder
// and `show`; gives the raw result (above 32 on success). COM is initialised on the calling
// thread for the call, as the shell's handlers may need it.
Expected<std::intptr_t> shell_execute(std::wstring_view verb, std::string_view file,
                                      std::string_view parameters, int show);

// Whether the opener hands `url` to the system: an absolute http, https or mailto address in
// its serialised form (printable ASCII, no spaces). Anything else, a local path or a program
// name above all, would make the shell run or open a file instead of a web page.
bool openable_address(std::string_view url);

// The opener: ShellExecuteW "open" on an openable address. Runs on the caller's thread and
// answers before open() returns (a window shell calling it from its event loop would hand it
// to a thread of its own first).
class ShellExecuteOpener final : public shell::Opener {
public:
    void open(const std::string& url, Done done) override;
    // What open() answers.
    static Expected<void> open_now(const std::string& url);
};

// The installer launcher: ShellExecuteW "open" on the setup program or msiexec.exe with the
// joined parameters and SW_SHOW; a result of 32 or less fails with the text of the result
// table (shell::shell_execute_error).
class ShellExecuteLauncher final : public shell::InstallerLauncher {
public:
    Expected<void> available() const override { return {}; }
    Expected<void> launch(const std::string& file, const std::string& parameters) override;
};

}  // namespace corvane::win32
