// The shell's configuration as this program makes it: its identity, the hosts the shell's own
// navigation guards and its certificate trust need, and its icon, all from the settings. The
// composition point of each build (program/composition.h) starts from this value.
#pragma once

#include "shell/config.h"

namespace corvane::app {

[[nodiscard]] shell::ShellConfig shell_config();

}  // namespace corvane::app
