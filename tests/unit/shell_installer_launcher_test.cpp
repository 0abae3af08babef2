// The shell-execute result table of the installer launcher's port: success above 32, the
// system's texts for the codes it names, a numbered text for any other.
#include "shell/installer_launcher.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>

namespace {

using corvane::shell::shell_execute_error;

// The boundary is checked on both sides: 33 gives no error, while 32 still gives a text. Some
// codes share one text, as 27 and 31 do, and the fallback text carries its code in decimal, sign
// included.
TEST(InstallerLauncher, ShellExecuteResults) {
    struct Case {
        // ShellExecuteW returns a pointer-sized handle that is read as a number. The type is
        // signed, so -1 falls below the boundary and counts as a failure instead of a huge success
        // value.
        std::intptr_t result;
        // An empty optional means success, so it must not be confused with an empty text.
        std::optional<std::string> error;
    } table[] = {
        {33, std::nullopt},
        {42, std::nullopt},
        {0, "the system is out of memory or resources"},
        {2, "The system cannot find the file specified."},
        {3, "The system cannot find the path specified."},
        {5, "Access is denied."},
        {8, "Not enough memory resources are available to process this command."},
        {11, "An attempt was made to load a program with an incorrect format."},
        {26, "a sharing violation occurred"},
        {27, "no application is associated with the installer"},
        {31, "no application is associated with the installer"},
        {28, "the DDE transaction failed"},
        {29, "the DDE transaction failed"},
        {30, "the DDE transaction failed"},
        {32, "the specified DLL was not found"},
        {1, "ShellExecuteW failed with code 1"},
        {4, "ShellExecuteW failed with code 4"},
        {25, "ShellExecuteW failed with code 25"},
        {-1, "ShellExecuteW failed with code -1"},
    };
    for (const auto& c : table) {
        SCOPED_TRACE(c.result);
        EXPECT_EQ(shell_execute_error(c.result), c.error);
    }
}

}  // namespace
