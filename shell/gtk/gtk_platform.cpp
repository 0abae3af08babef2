// The GTK shell's platform services (see gtk_platform.h).
#include "shell/gtk/gtk_platform.h"

#include <glib.h>

namespace corvane::gtk {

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
    // GLib falls back to /tmp and ~/.config itself, so both are always named.
    facts.temp_dir = g_get_tmp_dir();
    char* config = g_build_filename(g_get_user_config_dir(), app_id_.c_str(), nullptr);
    facts.config_dir = config;
    g_free(config);
    facts.launch_args = launch_args_;
    return facts;
}

Expected<void> GtkInstallerLauncher::available() const { return fail(no_installer_text); }

Expected<void> GtkInstallerLauncher::launch(const std::string&, const std::string&) {
    return available();
}

}  // namespace corvane::gtk
