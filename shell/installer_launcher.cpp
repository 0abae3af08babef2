// The shell-execute result table (see installer_launcher.h).
#include "shell/installer_launcher.h"

namespace corvane::shell {

std::optional<std::string> shell_execute_error(std::intptr_t result) {
    if (result > 32) return std::nullopt;
    switch (result) {
        case 0: return "the system is out of memory or resources";
        // The system's own texts for these error codes.
        case 2: return "The system cannot find the file specified.";
        case 3: return "The system cannot find the path specified.";
        case 5: return "Access is denied.";
        case 8: return "Not enough memory resources are available to process this command.";
        case 11: return "An attempt was made to load a program with an incorrect format.";
        case 26: return "a sharing violation occurred";
        case 27:
        case 31: return "no application is associated with the installer";
        case 28:
        case 29:
        case 30: return "the DDE transaction failed";
        case 32: return "the specified DLL was not found";
        default: return "ShellExecuteW failed with code " + std::to_string(result);
    }
}

}  // namespace corvane::shell
