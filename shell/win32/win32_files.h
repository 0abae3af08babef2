// The program's own files on Windows (the window-state file): whole-file reads, folders made
// with their parents, and replacement by a flushed sibling file renamed over the old one.
// Callable from any thread. Paths may use "\" or "/" between their parts.
#pragma once

#include "shell/services.h"

namespace corvane::win32 {

class Win32Files final : public shell::Files {
public:
    Expected<std::string> read(const std::string& path, std::size_t max_bytes) override;
    // New folders inherit the parent's access list: under the user's application data, that
    // admits the user (and the system and administrators) only.
    Expected<void> make_folder(const std::string& path) override;
    Expected<void> replace(const std::string& path, std::string_view bytes) override;
};

}  // namespace corvane::win32
