// The program's command line in the GLib/GNU convention (GOption): -h/--help (usage, options and
// what the program is), -V/--version (name and version), an unknown option gives the usage on
// stderr and exit status 2. Anything that is not an option (a corvane:// link) stays for the
// deep-link service, untouched. Read before the instance guard, so a bad option never reaches a
// running instance.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace corvane::gtk {

struct ProgramIdentity {
    std::string name;      // "Corvane"
    std::string version;   // "0.1.0"
};

// nullopt: go on with the launch; otherwise the launch ends here with that exit status (its
// output already written).
[[nodiscard]] std::optional<int> answer_command_line(const std::vector<std::string>& args,
                                                     const ProgramIdentity& identity);

}  // namespace corvane::gtk
