#!/usr/bin/env python3
"""Start-up benchmark: Corvane against a bare WebKitGTK window, side by side in one run.

Both load the stand-in exchange's terminal page (the same URL, the same certificate trust) in
the same network namespace, X server and session bus (tests/e2e/harness.py), in alternating
order. For each start it measures
  - cold start: from just before the process is spawned to the first load finished in its
    window, as the process itself reports it on the file descriptor named by
    CORVANE_BENCH_READY_FD (CLOCK_MONOTONIC in microseconds; the stand-in build's ready hook and the
    bare window write the same line);
  - steady memory: a few seconds after that load, the PSS (from /proc/<pid>/smaps_rollup) of
    the UI process and every process below it (the engine's web and network processes), and
    their USS (private pages), which other programs on the machine do not move.
It prints the medians, the ratios Corvane / bare (median of the paired runs) and the goals
(time <= 1.10x, memory <= 1.05x). A measurement, not a test: it asserts nothing and is not part of the test command.

Usage (root, for the network namespace):
  bench/startup.py [--build-dir build-standin] [--runs 7] [--settle 3] [--env NAME=VALUE]
"""

import argparse
import os
import statistics
import sys
import time
from pathlib import Path

ROOT = Path(__file__).resolve().parents[1]
sys.path.insert(0, str(ROOT / "tests" / "e2e"))
import harness  # noqa: E402
import procfs  # noqa: E402

TIME_GOAL = 1.10
MEMORY_GOAL = 1.05


def one_start(session, name, argv, settle, extra_env=None):
    """Starts one program, waits for its first finished load, measures, stops it."""
    r, w = os.pipe()
    env = dict(session.base_env(), **(extra_env or {}))
    env["CORVANE_BENCH_READY_FD"] = str(w)
    started_us = time.clock_gettime_ns(time.CLOCK_MONOTONIC) // 1000
    p = harness.Process(name, session.in_ns(argv), env=env, pass_fds=(w,),
                        stdout=open(session.dir / (name + ".log"), "ab"),
                        stderr=open(session.dir / (name + ".log"), "ab"))
    os.close(w)
    try:
        with os.fdopen(r) as f:
            line = f.readline().strip()
        if not line:
            raise RuntimeError("%s ended without reporting its first load (see %s)"
                               % (name, session.dir / (name + ".log")))
        start_ms = (int(line) - started_us) / 1000.0
        time.sleep(settle)
        memory = procfs.memory_by_kind(p.pid)
        by_kind = {kind: pss for kind, (pss, _, count) in memory.items() if count}
        uss_total = sum(uss for _, uss, _ in memory.values())
        return start_ms, sum(by_kind.values()), uss_total, by_kind
    finally:
        p.stop()


def find_bare(build_dir):
    for name in ("bench_bare_webview", "bare_webview"):
        for c in Path(build_dir).rglob(name):
            if c.is_file() and os.access(c, os.X_OK):
                return c
    return None


def main():
    a = argparse.ArgumentParser(description="Corvane start-up vs a bare WebKitGTK window")
    a.add_argument("--build-dir", default=str(ROOT / "build-standin"))
    a.add_argument("--program", help="corvane executable (default: found in the build)")
    a.add_argument("--bare", help="bare web view executable (default: found in the build)")
    a.add_argument("--runs", type=int, default=7, help="measured starts of each")
    a.add_argument("--settle", type=float, default=3.0, help="seconds before memory is read")
    a.add_argument("--env", action="append", default=[], metavar="NAME=VALUE",
                   help="more environment for Corvane (e.g. CORVANE_ACCELERATION=on)")
    args = a.parse_args()
    corvane_env = dict(e.split("=", 1) for e in args.env)

    missing = harness.requirements()
    if missing:
        print("start-up benchmark needs " + ", ".join(missing), file=sys.stderr)
        return 2
    build = harness.standin_build(args.build_dir, program=args.program, build=False)
    bare = Path(args.bare) if args.bare else find_bare(build.dir)
    if bare is None:
        print("no bare web view executable in %s (bench target bench_bare_webview)" % build.dir,
              file=sys.stderr)
        return 2
    url = build.app_url
    programs = {
        "corvane": [str(build.program)],
        "bare": [str(bare), url, "--trust", str(build.cert)] + [
            h for h in build.hosts if h != harness.THIRDPARTY_HOST],
    }
    results = {k: [] for k in programs}
    with harness.Session(build, "bench-startup", build.dir / "bench-artifacts") as s:
        s.start_exchange()
        envs = {"corvane": corvane_env}
        for name, argv in programs.items():   # warm-up: page cache, font cache, shaders
            one_start(s, name, argv, 0.5, envs.get(name))
        for run in range(args.runs):
            order = list(programs) if run % 2 == 0 else list(reversed(list(programs)))
            for name in order:
                results[name].append(one_start(s, name, programs[name], args.settle, envs.get(name)))
                ms, kib, uss, _ = results[name][-1]
                print("run %d %-8s start %8.1f ms   PSS %8d KiB   USS %8d KiB"
                      % (run + 1, name, ms, kib, uss), flush=True)

    def median(k, i):
        return statistics.median(r[i] for r in results[k])

    print()
    print("%-8s %12s %12s %12s" % ("", "start (ms)", "PSS (KiB)", "USS (KiB)"))
    for k in results:
        print("%-8s %12.1f %12d %12d" % (k, median(k, 0), median(k, 1), median(k, 2)))
        spread = ["%.0f-%.0f" % (min(r[i] for r in results[k]), max(r[i] for r in results[k]))
                  for i in (0, 1, 2)]
        print("%-8s %12s %12s %12s   (min-max)" % ("", *spread))
    for k in results:
        kinds = {}
        for r in results[k]:
            for kind, kib in r[3].items():
                kinds.setdefault(kind, []).append(kib)
        print("%-8s PSS by kind of process: %s" % (k, ", ".join(
            "%s %d" % (kind, statistics.median(v)) for kind, v in sorted(kinds.items()))))
    # Each run's two starts ran back to back; the median of those paired ratios cancels what
    # drifts between runs (caches, other load on the machine).
    paired = lambda i: statistics.median(c[i] / b[i] for c, b in zip(results["corvane"],
                                                                       results["bare"]))
    print()
    for label, i, goal in (("start-up", 0, TIME_GOAL), ("memory (PSS)", 1, MEMORY_GOAL),
                           ("memory (USS)", 2, MEMORY_GOAL)):
        ratio = paired(i)
        print("%-13s ratio corvane/bare: %.3f (median of %d paired runs; goal <= %.2f) %s" % (
            label, ratio, len(results["bare"]), goal,
            "within goal" if ratio <= goal else "ABOVE GOAL"))
    return 0


if __name__ == "__main__":
    sys.exit(main())
