// Handing a saved package to its installer: the install modes, the command lines of a setup
// program and of the Windows Installer with their two quoting rules and the system installer's
// path, as pure functions over values, so every platform's command line is tested everywhere.
// The launch itself is the shell's (shell/installer_launcher.h).
#pragma once

#include "base/error.h"
#include "update/package.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace corvane::update {

enum class InstallMode { basic_ui, quiet, passive };

// "basicUi", "quiet" or "passive".
Expected<InstallMode> parse_install_mode(std::string_view text);

struct InstallerOptions {
    InstallMode mode = InstallMode::passive;
    bool relaunch = true;                     // start the program again after installing
    std::vector<std::string> launch_args;     // the process's arguments, program path first
    std::vector<std::string> installer_args;  // configured extra arguments, passed unchanged
};

// A launch argument for the setup program: quotes escaped with backslashes (the backslashes
// before them doubled); enclosed in quotes when empty or holding a space, tab or "/".
std::string quote_setup_argument(std::string_view arg);

// A launch argument inside the installer's LAUNCHAPPARGS property, in the doubled-quote form
// the Windows Installer reads.
std::string quote_installer_property_argument(std::string_view arg);

// "/P" or "/S" (none for basicUi), "/UPDATE", then "/R", "/ARGS" and the launch arguments when
// relaunching, then the configured installer arguments.
std::vector<std::string> setup_program_arguments(const InstallerOptions& options);

// "/i", the package path, the mode switch, "/promptrestart", the installer arguments, then
// AUTOLAUNCHAPP and LAUNCHAPPARGS when relaunching. The package path is enclosed in quotes
// when it holds a space, since the temporary folder may lie on such a path.
std::vector<std::string> installer_package_arguments(const InstallerOptions& options,
                                                     std::string_view package_path);

// SYSTEMROOT + "\System32\msiexec.exe", or "msiexec.exe" when the variable is missing.
std::string msiexec_path(std::optional<std::string_view> systemroot);

std::string join_arguments(const std::vector<std::string>& args);

struct InstallerCommand {
    std::string file;        // the program to run
    std::string parameters;  // its arguments joined with single spaces
};

// The command for a saved package: the setup program itself, or msiexec with the package.
InstallerCommand installer_command(const SavedPackage& package, const InstallerOptions& options,
                                   std::optional<std::string_view> systemroot);

}  // namespace corvane::update
