// The start-up benchmark's ready hook (see ready_hook.h).
#include "tests/standin/ready_hook.h"

#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <ctime>
#include <string>

namespace corvane::standin {

void report_ready() {
    static std::atomic<bool> done{false};
    if (done.exchange(true)) return;
    const char* value = std::getenv(ready_fd_variable);
    if (!value || !*value) return;
    char* end = nullptr;
    const long fd = std::strtol(value, &end, 10);
    if (*end != '\0' || fd < 0) return;
    // The clock GLib's g_get_monotonic_time reads, which the bare web view reports.
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    const long long micros = static_cast<long long>(now.tv_sec) * 1000000 + now.tv_nsec / 1000;
    const std::string line = std::to_string(micros) + "\n";
    (void)!write(static_cast<int>(fd), line.data(), line.size());
    close(static_cast<int>(fd));
}

}  // namespace corvane::standin
