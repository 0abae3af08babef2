// The start-up benchmark's ready hook (bench/startup.py): when the environment names a file
// descriptor in CORVANE_BENCH_READY_FD, the first finished page load of the process writes the
// monotonic clock (CLOCK_MONOTONIC, in whole microseconds, then a line break) to it and closes
// it. The benchmark compares that moment with a bare web view's (bench/bare_webview.cpp).
// Without the variable nothing happens. Chosen by the stand-in build's composition point as the
// shell's first-load observer.
#pragma once

namespace corvane::standin {

inline constexpr char ready_fd_variable[] = "CORVANE_BENCH_READY_FD";

// Acts on its first call only.
void report_ready();

}  // namespace corvane::standin
