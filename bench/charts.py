#!/usr/bin/env python3
"""Chart-window benchmark: Corvane's chart windows against a bare WebKitGTK program opening the
same number of independent web views, side by side in one run.

Both show the stand-in exchange's terminal page (the same URL and certificate trust) in the same
network namespace, X server and session bus (tests/e2e/harness.py), started in alternating
order. From the first window's page each opens chart windows one after another, up to 1, 2, 4
and 8 of them:
  - Corvane: __CORVANE_DESKTOP__.openChart(url), the page's own way;
  - bare: window.webkit.messageHandlers.open.postMessage(url), which makes bench_charts_bare
    open a window with an independent web view (a web process of its own, the engine's
    default).
For each it measures
  - open time: from the page's call (performance.timeOrigin + now()) to the new page's
    loadEventEnd (its timeOrigin + the navigation entry's loadEventEnd), both epoch-based;
  - memory: after each step has settled, the PSS (/proc/<pid>/smaps_rollup) of the UI process
    and every process below it, by kind (UI, web, network), and the PSS added per chart
    window (the step's total minus the total with no chart, divided by the charts open).
It prints medians, the ratios Corvane / bare as the median of paired runs, spreads, and the
goals (added PSS per window <= 0.5x, open time <= 0.7x). Extra variants of the bare program
(--variant NAME=FLAGS, e.g. the engine's cache model) run in the same rotation, to measure an
engine knob against the default. A measurement, not a test: it asserts nothing.

Usage (root, for the network namespace):
  bench/charts.py [--build-dir build-standin] [--runs 3] [--settle 3] [--variant viewer=--cache-model,viewer]
"""

import argparse
import json
import os
import statistics
import sys
import time
from pathlib import Path

ROOT = Path(__file__).resolve().parents[1]
sys.path.insert(0, str(ROOT / "tests" / "e2e"))
import harness  # noqa: E402
import page_eval  # noqa: E402
import procfs  # noqa: E402

STEPS = (1, 2, 4, 8)
MEMORY_GOAL = 0.5
TIME_GOAL = 0.7

OPEN = {
    "corvane": "(u) => window.__CORVANE_DESKTOP__.openChart(u)",
    "bare": "(u) => window.webkit.messageHandlers.open.postMessage(u)",
}


def memory_by_kind(pid):
    """PSS in KiB of the program's UI, web, network and other processes, and how many web
    processes it has."""
    memory = procfs.memory_by_kind(pid)
    out = {kind: pss for kind, (pss, _, _) in memory.items()}
    out["web processes"] = memory["web"][2]
    return out


def total(m):
    return m["ui"] + m["web"] + m["network"] + m["other"]


class Runner:
    def __init__(self, session, build):
        self.s = session
        self.build = build

    def evaluate(self, instance, body, timeout=60):
        """Runs `body` (an async function's body) in a stand-in page; returns its value."""
        return page_eval.evaluate(self.s, instance, body, timeout)

    def one_run(self, name, argv, opener, settle, tag):
        r, w = os.pipe()
        env = self.s.base_env()
        env["CORVANE_BENCH_READY_FD"] = str(w)
        loads = len(self.s.reports("load", href=self.build.app_url, framed=False))
        p = harness.Process(name, self.s.in_ns(argv), env=env, pass_fds=(w,),
                            stdout=open(self.s.dir / (name + ".log"), "ab"),
                            stderr=open(self.s.dir / (name + ".log"), "ab"))
        os.close(w)
        try:
            with os.fdopen(r) as f:
                if not f.readline().strip():
                    raise RuntimeError("%s ended before its first load (see %s.log)" % (name, name))
            page = self.s.wait_report("load", timeout=60, after=loads, href=self.build.app_url,
                                      framed=False)
            time.sleep(settle)
            memory = {0: memory_by_kind(p.pid)}
            opens = []
            for step in STEPS:
                while len(opens) < step:
                    url = self.build.app_url + "?bench-chart=%s-%d" % (tag, len(opens) + 1)
                    started = self.evaluate(page["id"], "const t = performance.timeOrigin + "
                                            "performance.now(); await (%s)(%s); return t;"
                                            % (opener, json.dumps(url)))
                    # The chart page reports its loadEventEnd itself (the stand-in's agent for
                    # a "bench-chart" page), holding no connection open.
                    loaded = self.s.wait_report("timing", timeout=60, href=url, framed=False)
                    opens.append(loaded["loadEventEnd"] - started)
                time.sleep(settle)
                memory[step] = memory_by_kind(p.pid)
            return {"memory": memory, "opens": opens}
        finally:
            p.stop()


def main():
    a = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    a.add_argument("--build-dir", default=str(ROOT / "build-standin"))
    a.add_argument("--program", help="corvane executable (default: found in the build)")
    a.add_argument("--bare", help="bench_charts_bare (default: in the build folder)")
    a.add_argument("--runs", type=int, default=3)
    a.add_argument("--settle", type=float, default=3.0, help="seconds before memory is read")
    a.add_argument("--variant", action="append", default=[],
                   help="NAME=FLAGS: a further bare run with comma-separated extra flags")
    args = a.parse_args()

    missing = harness.requirements()
    if missing:
        print("chart-window benchmark needs " + ", ".join(missing), file=sys.stderr)
        return 2
    build = harness.standin_build(args.build_dir, program=args.program, build=False)
    bare = Path(args.bare) if args.bare else build.dir / "bench_charts_bare"
    bare_argv = [str(bare), build.app_url, str(build.cert)] + [
        h for h in build.hosts if h != harness.THIRDPARTY_HOST]
    programs = {"corvane": ([str(build.program)], OPEN["corvane"]),
                "bare": (bare_argv, OPEN["bare"])}
    for v in args.variant:
        name, _, flags = v.partition("=")
        programs["bare-" + name] = (bare_argv + [f for f in flags.split(",") if f], OPEN["bare"])

    results = {k: [] for k in programs}
    with harness.Session(build, "bench-charts", build.dir / "bench-artifacts" / "charts") as s:
        s.start_exchange()
        runner = Runner(s, build)
        for run in range(args.runs):
            order = list(programs) if run % 2 == 0 else list(reversed(list(programs)))
            for name in order:
                argv, opener = programs[name]
                res = runner.one_run(name, argv, opener, args.settle, "%s-%d" % (name, run))
                results[name].append(res)
                m = res["memory"]
                print("run %d %-14s PSS MiB %s   open ms %s" % (
                    run + 1, name,
                    " ".join("%d:%.0f" % (n, total(m[n]) / 1024) for n in sorted(m)),
                    " ".join("%.0f" % t for t in res["opens"])), flush=True)

    med = statistics.median
    added = lambda res, n: (total(res["memory"][n]) - total(res["memory"][0])) / n
    print("\nmedians over %d runs (MiB; PSS after %.0f s settling)" % (args.runs, args.settle))
    print("%-14s %6s %8s %8s %8s %8s %6s %12s" % ("", "charts", "total", "ui", "web", "network",
                                                  "webp", "added/chart"))
    for name, runs in results.items():
        for n in (0,) + STEPS:
            m = lambda k: med(r["memory"][n][k] for r in runs) / 1024
            print("%-14s %6d %8.1f %8.1f %8.1f %8.1f %6d %12s" % (
                name, n, med(total(r["memory"][n]) for r in runs) / 1024, m("ui"), m("web"),
                m("network"), med(r["memory"][n]["web processes"] for r in runs),
                "-" if n == 0 else "%.1f" % (med(added(r, n) for r in runs) / 1024)))
    print("\nadded PSS per chart window by process, 0 -> 8 charts (MiB, medians)")
    for name, runs in results.items():
        print("%-14s %s" % (name, "  ".join(
            "%s %.1f" % (k, med((r["memory"][8][k] - r["memory"][0][k]) / 8 for r in runs) / 1024)
            for k in ("ui", "web", "network", "other"))))
    print("\nopen time, call to loadEventEnd (ms): median, min-max over every open")
    for name, runs in results.items():
        every = [t for r in runs for t in r["opens"]]
        print("%-14s %8.1f   %.0f-%.0f   first chart of each run: %s" % (
            name, med(every), min(every), max(every),
            " ".join("%.0f" % r["opens"][0] for r in runs)))

    print()
    for name in results:
        if name == "corvane":
            continue
        pairs = list(zip(results["corvane"], results[name]))
        for n in STEPS:
            ratio = med(added(c, n) / added(b, n) for c, b in pairs)
            spread = [added(c, n) / added(b, n) for c, b in pairs]
            print("added PSS per chart, %d charts: corvane/%s %.2f (paired median, %.2f-%.2f)%s"
                  % (n, name, ratio, min(spread), max(spread),
                     "" if name != "bare" else "  goal <= %.1f: %s" % (
                         MEMORY_GOAL, "met" if ratio <= MEMORY_GOAL else "not met")))
        ratio = med(med(c["opens"]) / med(b["opens"]) for c, b in pairs)
        spread = [med(c["opens"]) / med(b["opens"]) for c, b in pairs]
        print("open time: corvane/%s %.2f (paired median, %.2f-%.2f)%s" % (
            name, ratio, min(spread), max(spread),
            "" if name != "bare" else "  goal <= %.1f: %s" % (
                TIME_GOAL, "met" if ratio <= TIME_GOAL else "not met")))
    # The knob variants against the default bare program: the engine's own effect.
    for name in results:
        if not name.startswith("bare-"):
            continue
        pairs = list(zip(results[name], results["bare"]))
        for n in (0, 8):
            ratio = med(total(v["memory"][n]) / total(b["memory"][n]) for v, b in pairs)
            print("%s / bare, total PSS with %d charts: %.3f" % (name, n, ratio))
        print("%s / bare, open time: %.2f" % (
            name, med(med(v["opens"]) / med(b["opens"]) for v, b in pairs)))
    return 0


if __name__ == "__main__":
    sys.exit(main())
