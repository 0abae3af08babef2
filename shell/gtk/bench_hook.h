// A benchmark-only hook: when the environment names a file descriptor in
// CORVANE_BENCH_READY_FD, the shell writes the monotonic clock (CLOCK_MONOTONIC, in whole
// microseconds, then a newline) to it when the first page load of the process finishes, and
// closes it. The start-up benchmark compares that moment with a bare web view's. Without the
// variable nothing happens.
#pragma once

namespace corvane::gtk::bench {

inline constexpr char ready_fd_variable[] = "CORVANE_BENCH_READY_FD";

// Called on every finished load; acts on the first one only.
void first_load_finished();

}  // namespace corvane::gtk::bench
