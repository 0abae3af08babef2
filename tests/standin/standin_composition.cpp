// The stand-in build's composition point (see program/composition.h): the program's
// configuration with the stand-in's replacements. The installer launcher records commands
// instead of refusing when the build names a log file (CORVANE_TEST_INSTALLER_LOG); the
// first finished page load reports to the start-up benchmark.
#include "program/composition.h"

#include "app/shell_config.h"
#include "tests/standin/ready_hook.h"
#include "tests/standin/recording_launcher.h"

#include <memory>
#include <string_view>

namespace corvane::program {

namespace {
// Given by CMake for this file alone; empty when the build records no installer.
constexpr std::string_view installer_log = CORVANE_TEST_INSTALLER_LOG;
}  // namespace

shell::ShellConfig shell_config() {
    shell::ShellConfig config = app::shell_config();
    if (!installer_log.empty())
        config.installer_launcher = std::make_shared<standin::RecordingLauncher>(std::string(installer_log));
    config.first_load_finished = standin::report_ready;
    return config;
}

}  // namespace corvane::program
