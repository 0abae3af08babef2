// The corvane executable's entry: the platform's window shell made with this build's
// configuration, then start-up.
#include "program/composition.h"
#include "program/startup.h"

#include <cstdio>

int main(int argc, char** argv) {
    auto shell = corvane::shell::make_platform_shell(corvane::program::shell_config(), argc, argv);
    if (!shell) {
        std::fprintf(stderr, "%s: the window shell could not start\n",
                     corvane::app::startup_fatal.data());
        return 1;
    }
    return corvane::app::run(*shell);
}
