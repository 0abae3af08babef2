// The facts of the running Windows system that the updater and the window-state store need:
// the temporary folder (%TEMP% as the system resolves it), the roaming application-data folder
// and the app id's configuration folder inside it, the window-state file there, the program's
// own path and arguments, and the os/arch/installer-kind triple the update manifest is keyed by.
#pragma once

#include "base/error.h"
#include "shell/platform.h"

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace corvane::win32 {

// "\\?\C:\x" -> "C:\x", "\\?\UNC\server\share" -> "\\server\share"; other paths unchanged.
std::wstring without_extended_prefix(std::wstring_view path);

// The full path of the running executable, without the extended-length prefix.
Expected<std::string> program_path();

// The process's arguments as the system splits its command line, program path first.
Expected<std::vector<std::string>> launch_arguments();

// The current working folder.
Expected<std::string> working_folder();

// An environment variable, or nothing when it is not set.
std::optional<std::string> environment(std::string_view name);

// The user's temporary folder, without a trailing separator.
Expected<std::string> temp_folder();

// The user's roaming application-data folder (FOLDERID_RoamingAppData).
Expected<std::string> roaming_app_data();

// The per-user configuration folder of `app_id`: roaming application data, "\", app_id.
Expected<std::string> config_folder(std::string_view app_id);

// The window-state store's file inside a configuration folder.
std::string window_state_file(std::string_view config_dir);

struct FactsOptions {
    std::string app_id;                          // names the configuration folder
    std::optional<std::string> installer_kind;   // "nsis" or "msi", as the build recorded it
};

// os "windows", the architecture this program was compiled for, the folders above, and
// SYSTEMROOT.
Expected<shell::PlatformFacts> platform_facts(const FactsOptions& options);

// The platform port on these facts; callable from any thread.
class Win32Platform final : public shell::Platform {
public:
    explicit Win32Platform(FactsOptions options) : options_(std::move(options)) {}
    Expected<shell::PlatformFacts> facts() const override { return platform_facts(options_); }

private:
    FactsOptions options_;
};

}  // namespace corvane::win32
