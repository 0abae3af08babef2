// The corvane executable's entry: the platform's window shell made with this build's
// configuration, then start-up.
#include "program/composition.h"
#include "program/startup.h"

#include <cstdio>
#include <utility>

int main(int argc, char** argv) {
    corvane::shell::ShellConfig config = corvane::program::shell_config();
    // The updater trusts what the shell was told to trust (a test build's certificate).
    corvane::app::StartupOptions options = corvane::app::default_startup();
    options.trusted_certificate = config.trusted_certificate;
    auto shell = corvane::shell::make_platform_shell(std::move(config), argc, argv);
    if (!shell) {
        std::fprintf(stderr, "%s: the window shell could not start\n",
                     corvane::app::startup_fatal.data());
        return 1;
    }
    return corvane::app::run(*shell, std::move(options));
}
