// The start-up benchmark's ready hook (see bench_hook.h).
#include "shell/gtk/bench_hook.h"

#include <glib.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace corvane::gtk::bench {

// Reads a descriptor number from the environment and writes one timestamp line to it; the flag is
// set before any check, so a first call that finds no usable value also uses up the single
// attempt.
void first_load_finished() {
    static bool done = false;   // the event-loop thread only
    if (done) return;
    done = true;
    const char* value = std::getenv(ready_fd_variable);
    if (!value || !*value) return;
    char* end = nullptr;
    long fd = std::strtol(value, &end, 10);
    if (*end != '\0' || fd < 0) return;
    std::string line = std::to_string(g_get_monotonic_time()) + "\n";
    (void)!write(static_cast<int>(fd), line.data(), line.size());
    close(static_cast<int>(fd));
}

}  // namespace corvane::gtk::bench
