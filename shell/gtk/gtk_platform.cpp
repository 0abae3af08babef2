// The GTK shell's platform services (see gtk_platform.h).
#include "shell/gtk/gtk_platform.h"

#include <glib.h>

#include <climits>
#include <cstdlib>
#include <fstream>

namespace corvane::gtk {

// Finds out whether the running program came from its Debian package, and lets that decide if
// updates can be installed. The executable's resolved path is looked up in dpkg's file lists. The
// result is kept, reported in the platform facts, and checked before either PackageKit call.
std::string running_executable() {
    char resolved[PATH_MAX];
    if (!::realpath("/proc/self/exe", resolved)) return {};
    return resolved;
}

bool installed_by_package(const std::string& info_dir, const std::string& package, const std::string& executable) {
    // An unknown path must stop here, since an empty line in a list would equal it.
    if (executable.empty()) return false;
    for (const std::string& name : {package + ".list", package + ":amd64.list", package + ":arm64.list"}) {
        std::ifstream list(info_dir + "/" + name);
        std::string line;
        // A list that does not exist yields no lines, so the search moves on to the next name.
        while (std::getline(list, line))
            if (line == executable) return true;
    }
    return false;
}

std::optional<std::string> GtkPlatform::installer_kind() const {
    // Threads may arrive together: one searches, the others wait, and kind_ is not written
    // afterwards. A failed match is kept too.
    std::call_once(kind_once_, [this] {
        if (installed_by_package(dpkg_info_dir_, package_, executable_)) kind_ = "deb";
    });
    return kind_;
}

Expected<shell::PlatformFacts> GtkPlatform::facts() const {
    shell::PlatformFacts facts;
    facts.os = "linux";
#if defined(__x86_64__)
    facts.arch = "x86_64";
#elif defined(__aarch64__)
    facts.arch = "aarch64";
#else
    facts.arch = "unknown";
#endif
    facts.installer_kind = installer_kind();
    // GLib falls back to /tmp and ~/.config itself, so both are always named.
    facts.temp_dir = g_get_tmp_dir();
    char* config = g_build_filename(g_get_user_config_dir(), app_id_.c_str(), nullptr);
    facts.config_dir = config;
    g_free(config);
    facts.launch_args = launch_args_;
    return facts;
}

Expected<void> GtkInstallerLauncher::available() const { return fail(no_installer_text); }

Expected<void> GtkInstallerLauncher::launch(const std::string&, const std::string&) { return available(); }

void GtkInstallerLauncher::probe_package_service(PackageDone done) {
    // An empty kind also differs from "deb", so the refusal reaches `done` before this returns.
    if (platform_.installer_kind() != "deb") return done(fail(no_installer_text));
    probe_packagekit(options_, std::move(done));
}

void GtkInstallerLauncher::install_package(const std::string& path, PackageDone done) {
    if (platform_.installer_kind() != "deb") return done(fail(no_installer_text));
    install_with_packagekit(options_, path, std::move(done));
}

}  // namespace corvane::gtk
