#!/usr/bin/env python3
"""Window-state benchmark: Corvane's start with a saved window state against the same program
without one, side by side in one run.

Both starts load the stand-in exchange's terminal page in the same network namespace, X server
and session bus (tests/e2e/harness.py), in alternating order. Before a start "with", the
window-state file holds a main window moved, resized and with a chart window's entry beside it
(so the store reads the file, restores the placement before the first show and records the
system's answer); before a start "without", there is no file at all. Each start is timed from
just before the process is spawned to the first load finished in its window, as the shell's
benchmark hook reports it (as in bench/startup.py). It prints the medians, the ratio with /
without (median of the paired runs) and the goal: the store must not delay the start
measurably (<= 1.02). A measurement, not a test: it asserts nothing.

Usage (root, for the network namespace):
  bench/window_state.py [--build-dir build] [--runs 9]
"""

import argparse
import json
import statistics
import sys
from pathlib import Path

ROOT = Path(__file__).resolve().parents[1]
sys.path.insert(0, str(ROOT / "tests" / "e2e"))
sys.path.insert(0, str(ROOT / "bench"))
import harness  # noqa: E402
from startup import one_start  # noqa: E402

GOAL = 1.02
FIELDS = ["width", "height", "x", "y", "prev_x", "prev_y", "maximized", "visible", "decorated",
          "fullscreen"]
SAVED = {
    "chart-1": dict(zip(FIELDS, [950, 640, 500, 260, 0, 0, False, True, True, False])),
    "main": dict(zip(FIELDS, [1000, 700, 300, 200, 40, 30, False, True, True, False])),
}


def main():
    a = argparse.ArgumentParser(description="Corvane start with vs without a saved window state")
    a.add_argument("--build-dir", default=str(ROOT / "build"))
    a.add_argument("--program", help="corvane executable (default: found in the build)")
    a.add_argument("--runs", type=int, default=9, help="measured starts of each")
    args = a.parse_args()

    missing = harness.requirements()
    if missing:
        print("window-state benchmark needs " + ", ".join(missing), file=sys.stderr)
        return 2
    build = harness.standin_build(args.build_dir, program=args.program, build=False)
    results = {"with": [], "without": []}
    with harness.Session(build, "bench-window-state", build.dir / "bench-artifacts") as s:
        state = s.dir / "config" / "com.corvane.desktop" / ".window-state.json"

        def prepare(kind):
            state.parent.mkdir(parents=True, exist_ok=True)
            if kind == "with":
                state.write_text(json.dumps(SAVED, indent=2))
            elif state.exists():
                state.unlink()

        s.start_exchange()
        for kind in results:   # warm-up: page cache, font cache, shaders
            prepare(kind)
            one_start(s, "corvane-" + kind, [str(build.program)], 0.2)
        for run in range(args.runs):
            order = list(results) if run % 2 == 0 else list(reversed(list(results)))
            for kind in order:
                prepare(kind)
                ms = one_start(s, "corvane-" + kind, [str(build.program)], 0.2)[0]
                results[kind].append(ms)
                print("run %d %-8s start %8.1f ms" % (run + 1, kind, ms), flush=True)

    print()
    for kind, values in results.items():
        print("%-8s median %8.1f ms   (min-max %.0f-%.0f)" % (kind, statistics.median(values),
                                                            min(values), max(values)))
    ratio = statistics.median(w / o for w, o in zip(results["with"], results["without"]))
    print("\nstart-up ratio with/without saved state: %.3f (median of %d paired runs; goal <= %.2f) %s"
          % (ratio, len(results["with"]), GOAL, "within goal" if ratio <= GOAL else "ABOVE GOAL"))
    return 0


if __name__ == "__main__":
    sys.exit(main())
