#!/usr/bin/env bash
# The test command: installs what is missing (Debian packages; the stand-in trading page's chart
# library from npm), builds, and runs every test, in stages that each say what they run, with a
# summary of every stage's time at the end:
#   dependencies   the Debian packages of scripts/install-deps.sh test, the stand-in's chart library
#   build          the normal build, a test build for the stand-in exchange (build/)
#   tests          its unit tests, conformance runners, tool tests and desktop-file checks
#   test-packages  the 0.1.0 and 0.2.0 Debian packages of the stand-in configuration, signed with
#                  a test key (build/test-packages/), for the end-to-end update tests (needs root);
#                  built in build-test-packages/, which takes build/'s objects from ccache
#   end-to-end     the real program under Xvfb against the stand-in, and the modules that do not
#                  depend on X11 again under headless sway (the Wayland lane), two modules at a
#                  time, one line per case as it ends with its session kind and name (ctest puts
#                  the module's test number in front) (needs root for its network namespace;
#                  skipped, saying so, without it)
#                  The Linux update cases install those packages through PackageKit in
#                  throwaway roots (an overlay over /, the host's dpkg database untouched).
#   (meanwhile)    the builds of the stages after end-to-end, one after another in the background
#                  at idle CPU and I/O priority, each into build-logs/FOLDER.log; each of those
#                  stages waits for its folder, shows that log and builds it again (no-op if done)
#   package        a Release build without test settings (build-package/) of what the package
#                  holds, and its Debian package (cpack, contents, a dpkg --root install, lintian)
#   asan           the unit tests under AddressSanitizer + UndefinedBehaviorSanitizer
#   tsan           the unit tests of the threaded parts under ThreadSanitizer (their own binary,
#                  tests/CMakeLists.txt lists them)
#   windows        the Windows services, cross-built with MinGW-w64, their tests under Wine
#                  (skipped, saying so, where Wine cannot start)
#   fuzz           every fuzz target (clang, libFuzzer) for FUZZ_SECONDS each, as many side by
#                  side as there are jobs, each printing its name and final stats (the whole
#                  output in build-fuzz/logs/)
# Usage: scripts/test.sh            (from anywhere; build folders go under the checkout)
# Environment: JOBS (parallel build jobs, default: number of cores), FUZZ_SECONDS (default 60).
set -euo pipefail

top=$(cd "$(dirname "$0")/.." && pwd)
cd "$top"
jobs=${JOBS:-$(nproc)}
fuzz_seconds=${FUZZ_SECONDS:-60}
# stage NAME WHAT: starts a stage and says what it runs; note TEXT adds to its summary line.
names=() seconds=() notes=() current="" current_note="" started=0 begun=$(date +%s)
stage() {
  end_stage
  current=$1 current_note="" started=$(date +%s)
  printf '\n== %s: %s\n' "$1" "$2"
}
note() { current_note=$*; }
end_stage() {
  [ -n "$current" ] || return 0
  names+=("$current") seconds+=($(( $(date +%s) - started ))) notes+=("$current_note")
  current=""
}
summary() {
  local code=$? failed=$current i outcome
  end_stage
  # A failure before the later stages leaves their early builds running: they end with it.
  if [ -n "$early_builds" ] && [ ! -e "build-logs/${later_folders[-1]}.done" ]; then
    kill -- "-$early_builds" 2>/dev/null || true
  fi
  printf '\n== summary (%d s in all)\n' $(( $(date +%s) - begun ))
  for i in "${!names[@]}"; do
    outcome=passed
    [ -n "${notes[i]}" ] && outcome=${notes[i]}
    [ $code -ne 0 ] && [ "${names[i]}" = "$failed" ] && outcome="FAILED (exit $code)"
    printf '  %-12s %5d s  %s\n' "${names[i]}" "${seconds[i]}" "$outcome"
  done
  if [ $code -eq 0 ]; then echo "all tests passed"; else echo "FAILED in the $failed stage"; fi
}
trap summary EXIT

# later_build FOLDER: configures and builds the folder one of the stages after the end-to-end
# stage tests.
later_build() {
  case $1 in
    build-package)
      # What the package holds (the program and its web-process extension); the package is
      # made from those alone (no install step builds the rest).
      cmake -S . -B build-package -G Ninja -DCMAKE_BUILD_TYPE=Release -DCORVANE_BENCH=OFF \
            -DCMAKE_SKIP_INSTALL_ALL_DEPENDENCY=ON >/dev/null
      cmake --build build-package -j "$jobs" --target corvane corvane_web_extension ;;
    build-asan)
      cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DCORVANE_SANITIZE=ON \
            -DCORVANE_GTK=OFF -DCORVANE_BENCH=OFF >/dev/null
      cmake --build build-asan -j "$jobs" --target corvane_unit_tests ;;
    build-tsan)
      cmake -S . -B build-tsan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DCORVANE_TSAN=ON \
            -DCORVANE_GTK=OFF -DCORVANE_BENCH=OFF >/dev/null
      cmake --build build-tsan -j "$jobs" --target corvane_threaded_tests ;;
    build-win32)
      # The toolchain is read when the folder is first configured (CMake warns when it is given
      # again).
      local toolchain=(--toolchain cmake/mingw-w64.cmake)
      [ ! -f build-win32/CMakeCache.txt ] || toolchain=()
      cmake -S . -B build-win32 -G Ninja "${toolchain[@]}" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
      cmake --build build-win32 -j "$jobs" ;;
    build-fuzz)
      CC=clang-19 CXX=clang++-19 cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
            -DCORVANE_FUZZ=ON -DCORVANE_GTK=OFF -DCORVANE_TESTS=OFF -DCORVANE_BENCH=OFF >/dev/null
      cmake --build build-fuzz -j "$jobs" --target corvane_fuzzers ;;
  esac
}
later_folders=(build-package build-asan build-tsan build-win32 build-fuzz)
early_builds=""   # the process group building them during the end-to-end stage

# later_stage_build FOLDER: a later stage's build. When the folder was built during the
# end-to-end stage, waits for that build (no longer than the builder lives) and shows its output;
# then builds the folder here, which has nothing left to do when that build passed and shows the
# errors where it did not.
later_stage_build() {
  local folder=$1
  if [ -n "$early_builds" ]; then
    while [ ! -e "build-logs/$folder.done" ] && kill -0 "$early_builds" 2>/dev/null; do sleep 1; done
    if [ -e "build-logs/$folder.done" ]; then
      echo "-- built during the end-to-end stage; its output (build-logs/$folder.log):"
      cat "build-logs/$folder.log"
    fi
  fi
  later_build "$folder"
}

stage dependencies "scripts/install-deps.sh test (apt-get only for what is missing), the stand-in's chart library (npm ci)"
scripts/install-deps.sh test
scripts/install-chart.sh

# The compiler cache (ccache) of build/ and of the test packages' build folder, which compile
# the same files but for the few that hold the version, the key and the installer setting: the
# two folders sit side by side, paths are hashed relative to the checkout and the folder is left
# out of the hash, so the second takes the first's objects from build-ccache/.
export CCACHE_DIR="$top/build-ccache" CCACHE_BASEDIR="$top" CCACHE_NOHASHDIR=true
cached=(CMAKE_C_COMPILER_LAUNCHER=ccache CMAKE_CXX_COMPILER_LAUNCHER=ccache)

stage build "configure and build build/ (RelWithDebInfo, for the stand-in exchange)"
# The test build trusts the stand-in exchange's certificate (made at test time at this path)
# and records installer launches instead of refusing them, so the end-to-end suite tests this
# very build.
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
      -DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache \
      -DCORVANE_TEST_CERT="$top/build/standin-cert/cert.pem" \
      -DCORVANE_TEST_INSTALLER_LOG="$top/build/installer-launches.log" >/dev/null
cmake --build build -j "$jobs"

stage tests "ctest -LE e2e in build/ (unit, conformance, tools, desktop files, install guard)"
ctest --test-dir build --output-on-failure -j "$jobs" -LE e2e

stage test-packages "scripts/build-test-packages.sh build/test-packages (0.1.0 and 0.2.0, signed with a test key; built in build-test-packages/)"
if [ "$(id -u)" -eq 0 ]; then
  ccache --zero-stats >/dev/null
  env "${cached[@]}" scripts/build-test-packages.sh build/test-packages \
      "$top/build/standin-cert/cert.pem" build-test-packages
  # What the cache gave (the first hits and misses lines: the compilations of this stage).
  ccache --show-stats | grep -m2 -E '^ +(Hits|Misses):' | sed 's/^ */   compiler cache: /' || true
else
  note "skipped (the end-to-end tests that use them need root)"
fi

# The later stages' builds start now, one after another, at idle CPU and I/O priority
# (SCHED_IDLE: they get only the time the end-to-end stage leaves, which is much of it, as that
# stage mostly waits for pages, windows and time-outs), each into build-logs/FOLDER.log.
mkdir -p build-logs
rm -f build-logs/*.done
set -m   # the builder gets a process group of its own, which the summary can end
(
  chrt --idle -p 0 "$BASHPID" >/dev/null 2>&1 || renice -n 19 -p "$BASHPID" >/dev/null
  ionice -c 3 -p "$BASHPID" 2>/dev/null || true
  for folder in "${later_folders[@]}"; do
    later_build "$folder" >"build-logs/$folder.log" 2>&1 || true
    : >"build-logs/$folder.done"
  done
) &
early_builds=$!
set +m
echo "(building ${later_folders[*]} meanwhile, at idle priority: build-logs/)"

stage end-to-end "ctest -L e2e -j 2 in build/ (X11 and the Wayland lane), two modules at a time, each case printed as it ends"
[ "$(id -u)" -eq 0 ] || note "skipped (needs root)"
# Verbose, so that the runner's line per case shows as it comes (ctest holds the output of a
# test otherwise until it ends). Two modules at a time whatever the cores: the stage mostly
# waits (for pages, windows, time-outs), and two is what the suite is kept stable at on a
# two-core machine; what modules must not share is declared in tests/e2e.cmake.
ctest --test-dir build --output-on-failure -V -L e2e -j 2

stage package "configure and build build-package/ (Release, no test settings) and test its Debian package"
later_stage_build build-package
ctest --test-dir build-package --output-on-failure -j "$jobs" -L package

stage asan "build build-asan/ (ASan + UBSan) and run the unit tests"
later_stage_build build-asan
ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
    ctest --test-dir build-asan --output-on-failure -j "$jobs" -L unit

stage tsan "build build-tsan/ (TSan) and run the unit tests of the threaded parts"
later_stage_build build-tsan
TSAN_OPTIONS=halt_on_error=1 build-tsan/tests/corvane_threaded_tests

stage windows "Windows services and the updater (MinGW-w64 cross build, tests under wine64 in a fresh prefix)"
later_stage_build build-win32
ctest --test-dir build-win32 --output-on-failure -j "$jobs" -L win32
if [ ! -f build-win32/wine-prefix/.ready ]; then
  echo "Windows services' tests SKIPPED: Wine cannot start here (see build-win32/wine-prefix.boot.log)"
  note "tests skipped (Wine cannot start)"
fi

stage fuzz "build build-fuzz/ (clang, libFuzzer) and run every fuzz target for ${fuzz_seconds} s, ${jobs} at a time"
later_stage_build build-fuzz
mkdir -p build-fuzz/logs
# The targets run side by side, as many at a time as there are jobs (each is single-threaded
# and runs for the same time, so they go in batches of that many); each prints its name when it
# starts and its stats when it ends. After a batch with a failure no new one starts, and the
# stage fails with the end of each failed target's output.
fuzzers=()
for fuzzer in build-fuzz/tests/fuzz/fuzz_*; do
  if [ -x "$fuzzer" ]; then fuzzers+=("$fuzzer"); fi
done
[ ${#fuzzers[@]} -gt 0 ] || { echo "no fuzz target was built"; exit 1; }
failed=()
for ((first = 0; first < ${#fuzzers[@]} && ${#failed[@]} == 0; first += jobs)); do
  pids=() batch=()
  for fuzzer in "${fuzzers[@]:first:jobs}"; do
    name=$(basename "$fuzzer")
    corpus=build-fuzz/corpus/$name log=build-fuzz/logs/$name.log
    mkdir -p "$corpus"
    echo "-- $name for ${fuzz_seconds} s (corpus $corpus, output $log)"
    "$fuzzer" -max_total_time="$fuzz_seconds" -print_final_stats=1 "$corpus" tests/fuzz/seeds \
        >"$log" 2>&1 &
    pids+=($!) batch+=("$name")
  done
  for i in "${!pids[@]}"; do
    name=${batch[i]} log=build-fuzz/logs/${batch[i]}.log outcome=passed
    wait "${pids[i]}" || outcome="exit $?"
    # The last status line (coverage, corpus, speed), the run count, and the final stats.
    if ! stats=$(grep -E '^#[0-9]+[[:space:]]+DONE|^Done [0-9]+ runs|^stat::' "$log") &&
       [ "$outcome" = passed ]; then
      outcome="no final stats"
    fi
    if [ "$outcome" != passed ]; then
      echo "-- $name FAILED ($outcome); the end of its output:"
      tail -n 40 "$log"
      failed+=("$name")
      continue
    fi
    echo "-- $name passed:"
    printf '%s\n' "$stats" | sed 's/^/   /'
  done
done
[ ${#failed[@]} -eq 0 ] || { echo "fuzz targets FAILED: ${failed[*]}"; exit 1; }
note "passed (${#fuzzers[@]} targets, $jobs at a time)"
