// The GTK shell's platform services on Linux: the platform facts (the XDG folders through GLib)
// and the installer launcher of a platform that cannot install updates yet, which refuses
// before anything is downloaded. Both are callable from any thread.
#pragma once

#include "shell/installer_launcher.h"
#include "shell/platform.h"

#include <string>
#include <vector>

namespace corvane::gtk {

// The refusal of this platform's installer launcher.
inline constexpr char no_installer_text[] = "installing updates is not supported on this platform yet";

class GtkPlatform final : public shell::Platform {
public:
    // `app_id` names the configuration folder; `launch_args` are the process's arguments as it
    // was started (program path first).
    GtkPlatform(std::string app_id, std::vector<std::string> launch_args)
        : app_id_(std::move(app_id)), launch_args_(std::move(launch_args)) {}
    Expected<shell::PlatformFacts> facts() const override;

private:
    std::string app_id_;
    std::vector<std::string> launch_args_;
};

class GtkInstallerLauncher final : public shell::InstallerLauncher {
public:
    Expected<void> available() const override;
    Expected<void> launch(const std::string& file, const std::string& parameters) override;
};

}  // namespace corvane::gtk
