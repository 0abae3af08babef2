// The corvane executable's entry: the platform's window shell, then start-up.
#include "app/startup.h"

#include <cstdio>

int main(int argc, char** argv) {
    auto shell = corvane::shell::make_platform_shell(argc, argv);
    if (!shell) {
        std::fprintf(stderr, "%s: the window shell could not start\n",
                     corvane::app::startup_fatal.data());
        return 1;
    }
    return corvane::app::run(*shell);
}
