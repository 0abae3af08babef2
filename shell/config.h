// Port: what a shell is told about the program when it is made (make_platform_shell). The
// program builds this value once from its settings (app/shell_config.h); a shell reads nothing
// of the program's own, so it can be made with any other configuration, e.g. in a test.
#pragma once

#include "shell/installer_launcher.h"

#include <cstddef>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace corvane::shell {

struct ShellConfig {
    // Identity: the reverse-DNS application id (the per-user data, cache and configuration
    // folders are named after it, and so is the desktop file), the product name (the
    // application name, the notifications' sender, the first words of a fatal error line) and
    // the version (what --version says).
    std::string app_id;
    std::string product_name;
    std::string version;
    // The name of the program's Debian package: a program whose executable that package
    // installed can update itself through the system's package service.
    std::string package_name;

    // The hosts whose https pages a window's top-level document may show (the site check's
    // hosts: the application host first, then the site hosts): with the shell's asset origin,
    // the navigation policy every window's top-level navigations are decided by
    // (shell/navigation_rule.h, shell/windows.h).
    std::vector<std::string> site_hosts;

    // A PEM certificate file the web engine trusts for exactly `trusted_certificate_hosts`,
    // beyond the system's store; empty (the product) trusts the system's store alone.
    std::string trusted_certificate;
    std::vector<std::string> trusted_certificate_hosts;

    // The default window icon: the same artwork as PNG files of several sizes. The bytes are
    // the program's (embedded at build time) and outlive the shell.
    std::vector<std::span<const unsigned char>> icon_pngs;

    // Replacements a build may choose at its composition point (program/composition.h); left
    // empty, the shell uses the platform's own.
    //   installer_launcher: starts installers instead of the platform's launcher.
    //   first_load_finished: told once, on the event-loop thread, when the first page load of
    //   the process has finished.
    std::shared_ptr<InstallerLauncher> installer_launcher;
    std::function<void()> first_load_finished;
};

}  // namespace corvane::shell
