// The GTK shell's platform services on Linux: the platform facts (the XDG folders through GLib,
// and the installer kind: "deb" when the running executable belongs to the program's installed
// Debian package) and the installer launcher, which hands a Debian package to PackageKit
// (shell/gtk/packagekit.h) and launches no installer program. All callable from any thread.
#pragma once

#include "shell/gtk/packagekit.h"
#include "shell/installer_launcher.h"
#include "shell/platform.h"

#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace corvane::gtk {

// The refusal of this platform's installer launcher where it cannot install.
inline constexpr char no_installer_text[] =
    "this program was not installed from its Debian package, so it cannot install updates";

// The real path of the running executable, taken from /proc/self/exe; empty when unknown.
std::string running_executable();

// Whether dpkg's database lists `executable` (a real path) among the files of `package`:
// a line of INFO_DIR/PACKAGE.list (or PACKAGE:ARCH.list) equal to it. Reads the file only.
bool installed_by_package(const std::string& info_dir, const std::string& package, const std::string& executable);

class GtkPlatform final : public shell::Platform {
public:
    // `app_id` names the configuration folder; `launch_args` are the process's arguments as it
    // was started (program path first). `package` is the program's Debian package, looked up
    // in `dpkg_info_dir` for `executable`.
    GtkPlatform(std::string app_id, std::vector<std::string> launch_args, std::string package = "corvane-desktop",
                std::string executable = running_executable(), std::string dpkg_info_dir = "/var/lib/dpkg/info")
        : app_id_(std::move(app_id)),
          launch_args_(std::move(launch_args)),
          package_(std::move(package)),
          executable_(std::move(executable)),
          dpkg_info_dir_(std::move(dpkg_info_dir)) {}
    Expected<shell::PlatformFacts> facts() const override;

    // "deb" when the executable is the package's; read once, at the first call.
    std::optional<std::string> installer_kind() const;

private:
    std::string app_id_;
    std::vector<std::string> launch_args_;
    std::string package_;
    std::string executable_;
    std::string dpkg_info_dir_;
    mutable std::once_flag kind_once_;
    mutable std::optional<std::string> kind_;
};

class GtkInstallerLauncher final : public shell::InstallerLauncher {
public:
    explicit GtkInstallerLauncher(const GtkPlatform& platform, PackageKitOptions options = {})
        : platform_(platform), options_(std::move(options)) {}
    // Linux launches no installer program: both refuse (a Debian package goes to PackageKit).
    Expected<void> available() const override;
    Expected<void> launch(const std::string& file, const std::string& parameters) override;
    // PackageKit, for a program installed from its package; refused for any other.
    void probe_package_service(PackageDone done) override;
    void install_package(const std::string& path, PackageDone done) override;

private:
    const GtkPlatform& platform_;
    PackageKitOptions options_;
};

}  // namespace corvane::gtk
