// Debug lines (see debug_log.h).
#include "base/debug_log.h"

#include <cstdlib>
#include <string>
#include <unistd.h>

namespace corvane::debug_log {

bool enabled() {
    static const bool wanted = [] {
        const char* domains = std::getenv("G_MESSAGES_DEBUG");
        if (!domains) return false;
        const std::string_view list(domains);
        std::size_t start = 0;
        while (start <= list.size()) {
            std::size_t end = list.find_first_of(" ,:;", start);
            if (end == std::string_view::npos) end = list.size();
            const std::string_view word = list.substr(start, end - start);
            if (word == "corvane" || word == "all") return true;
            start = end + 1;
        }
        return false;
    }();
    return wanted;
}

void line(std::string_view message) {
    if (!enabled()) return;
    std::string text = "corvane-DEBUG: ";
    text.append(message);
    text += '\n';
    // One write, so the lines of concurrent processes on one stream do not interleave.
    (void)!::write(STDERR_FILENO, text.data(), text.size());
}

}  // namespace corvane::debug_log
