// Debug lines for diagnosing a running program, by GLib's convention: written to stderr only
// when G_MESSAGES_DEBUG names the domain "corvane" (or "all"), silent otherwise. The program
// writes no log of its own; these lines exist only when a person asks for them.
#pragma once

#include <string_view>

namespace corvane::debug_log {

// Whether debug lines are wanted (read from the environment once).
[[nodiscard]] bool enabled();

// Writes "corvane-DEBUG: " + message + "\n" to stderr in one write when enabled().
void line(std::string_view message);

}  // namespace corvane::debug_log
