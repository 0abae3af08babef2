#!/usr/bin/env bash
# The test command: installs what is missing (Debian packages; the stand-in trading page's chart
# library from npm), builds, and runs every test.
#   1. the normal build: unit tests, conformance runners, tool tests, end-to-end tests (the
#      end-to-end suite needs root for its network namespace; without root it is skipped)
#   2. the unit tests again under AddressSanitizer + UndefinedBehaviorSanitizer
#   3. the unit tests of the threaded parts under ThreadSanitizer
#   4. the Windows services, cross-built with MinGW-w64, their tests under Wine (skipped,
#      saying so, where Wine cannot start)
#   5. the URL parser's fuzz target (clang, libFuzzer) for 60 seconds
# Usage: scripts/test.sh            (from anywhere; build folders go under the checkout)
# Environment: JOBS (parallel build jobs, default: number of cores), FUZZ_SECONDS (default 60).
set -euo pipefail

top=$(cd "$(dirname "$0")/.." && pwd)
cd "$top"
jobs=${JOBS:-$(nproc)}
fuzz_seconds=${FUZZ_SECONDS:-60}

step() { printf '\n== %s\n' "$*"; }

step "dependencies"
scripts/install-deps.sh test
scripts/install-chart.sh

step "build (normal, for the stand-in exchange)"
# The test build trusts the stand-in exchange's certificate (made at test time at this path)
# and records installer launches instead of refusing them, so the end-to-end suite tests this
# very build.
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
      -DCORVANE_TEST_CERT="$top/build/standin-cert/cert.pem" \
      -DCORVANE_TEST_INSTALLER_LOG="$top/build/installer-launches.log" >/dev/null
cmake --build build -j "$jobs"

step "tests (normal build)"
ctest --test-dir build --output-on-failure -j "$jobs" -LE e2e
ctest --test-dir build --output-on-failure -L e2e

step "build + unit tests (ASan + UBSan)"
cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DCORVANE_SANITIZE=ON \
      -DCORVANE_GTK=OFF -DCORVANE_BENCH=OFF >/dev/null
cmake --build build-asan -j "$jobs" --target corvane_unit_tests
ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
    ctest --test-dir build-asan --output-on-failure -j "$jobs" -L unit

step "build + threaded unit tests (TSan)"
cmake -S . -B build-tsan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DCORVANE_TSAN=ON \
      -DCORVANE_GTK=OFF -DCORVANE_BENCH=OFF >/dev/null
cmake --build build-tsan -j "$jobs" --target corvane_unit_tests
TSAN_OPTIONS=halt_on_error=1 build-tsan/tests/corvane_unit_tests \
    --gtest_filter='TaskRunner*:*Concurrent*:*Probe*:*Flow*'

step "Windows services (MinGW-w64 cross build, tests under wine64 in a fresh prefix)"
cmake -S . -B build-win32 -G Ninja --toolchain cmake/mingw-w64.cmake -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build-win32 -j "$jobs"
ctest --test-dir build-win32 --output-on-failure -j "$jobs" -L win32
[ -f build-win32/wine-prefix/.ready ] ||
  echo "Windows services' tests SKIPPED: Wine cannot start here (see build-win32/wine-prefix.boot.log)"

step "fuzz (${fuzz_seconds} s per target)"
CC=clang-19 CXX=clang++-19 cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
      -DCORVANE_FUZZ=ON -DCORVANE_GTK=OFF -DCORVANE_TESTS=OFF -DCORVANE_BENCH=OFF >/dev/null
cmake --build build-fuzz -j "$jobs" --target corvane_fuzzers
for fuzzer in build-fuzz/tests/fuzz/fuzz_*; do
  [ -x "$fuzzer" ] || continue
  corpus="build-fuzz/corpus/$(basename "$fuzzer")"
  mkdir -p "$corpus"
  "$fuzzer" -max_total_time="$fuzz_seconds" -print_final_stats=1 "$corpus" tests/fuzz/seeds 2>&1 | tail -n 12
done

step "all tests passed"
