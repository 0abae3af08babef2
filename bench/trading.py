#!/usr/bin/env python3
"""Trading-page benchmark: Corvane against a bare WebKitGTK window on the stand-in's trading page
(5,000 candles, a live bar at 20 ticks/s over a WebSocket, a 50-row book redrawn 10 times a
second), side by side in one run, in the same network namespace, X server and session bus
(tests/e2e/harness.py), in alternating order.

Two scenes, each measured for both programs:
  one window     the main window on the trading page;
  three windows  the main window and two chart windows on the same page (Corvane: the page
                 opens them through the desktop bridge's openChart; the bare program: two more
                 views it opens itself, bench_bare_webview --views 2).
For each start, after the page has drawn its chart and `--settle` seconds more, it measures over
`--window` seconds:
  - frames per second: the page's own requestAnimationFrame counter (it reports over its
    WebSocket once a second), per window, and their mean;
  - CPU: user+system time of the UI process, the web processes and the network process
    (/proc/<pid>/stat), as a percentage of one core;
  - PSS of the UI, web and network processes (/proc/<pid>/smaps_rollup) at the window's end.
It prints every run, the medians and the ratios Corvane / bare (median of the paired runs).
A measurement, not a test: it asserts nothing. The machine's other load moves the absolute
figures; the paired ratios are what to read.

Usage (root, for the network namespace):
  bench/trading.py [--build-dir build] [--runs 3] [--settle 10] [--window 20]
"""

import argparse
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time
from pathlib import Path

ROOT = Path(__file__).resolve().parents[1]
sys.path.insert(0, str(ROOT / "tests" / "e2e"))
sys.path.insert(0, str(ROOT / "bench"))
import harness  # noqa: E402
from startup import descendants, find_bare, memory_kib, process_name  # noqa: E402

TICKS = os.sysconf("SC_CLK_TCK")
KINDS = {"WebKitWebProces": "web", "WebKitNetworkPr": "network"}


def kind_of(pid, ui_pid):
    if pid == ui_pid:
        return "ui"
    return KINDS.get(process_name(pid), "other")


def cpu_seconds(pid):
    try:
        stat = Path("/proc/%d/stat" % pid).read_text()
    except OSError:
        return 0.0
    fields = stat[stat.rindex(")") + 2:].split()
    return (int(fields[11]) + int(fields[12])) / TICKS   # utime, stime


def cpu_by_kind(ui_pid):
    out = {}
    for pid in descendants(ui_pid):
        k = kind_of(pid, ui_pid)
        out[k] = out.get(k, 0.0) + cpu_seconds(pid)
    return out


def pss_by_kind(ui_pid):
    out = {}
    for pid in descendants(ui_pid):
        k = kind_of(pid, ui_pid)
        out[k] = out.get(k, 0) + memory_kib(pid)[0]
    return out


def stats_since(session, start):
    """The trading pages' reports logged after entry `start`, by page address."""
    by_href = {}
    for e in session.log()[start:]:
        if e["kind"] == "report" and e["report"].get("event") == "trade-stats":
            by_href.setdefault(e["report"]["href"], []).append(e["report"])
    return by_href


def one_run(session, name, argv, windows, settle, window_s, env):
    start = len(session.log())
    p = harness.Process(name, session.in_ns(argv), env=dict(session.base_env(), **env),
                        stdout=open(session.dir / (name + ".log"), "ab"),
                        stderr=open(session.dir / (name + ".log"), "ab"))
    try:
        def drawn():
            pages = stats_since(session, start)
            ready = [h for h, rs in pages.items() if any(r["painted"] > 0 for r in rs)]
            return len(ready) >= windows
        harness.wait_for(drawn, 60, interval=0.5,
                         what="%d painted trading page(s) in %s" % (windows, name))
        time.sleep(settle)
        before = stats_since(session, start)
        cpu0, t0 = cpu_by_kind(p.pid), time.monotonic()
        time.sleep(window_s)
        cpu1, t1 = cpu_by_kind(p.pid), time.monotonic()
        pss = pss_by_kind(p.pid)
        after = stats_since(session, start)
        fps = []
        for href, rs in after.items():
            b = before.get(href)
            if not b:
                continue
            first, last = b[-1], rs[-1]
            fps.append(1000.0 * (last["frames"] - first["frames"]) / (last["now"] - first["now"]))
        errors = sum(rs[-1]["errors"] for rs in after.values())
        wall = t1 - t0
        cpu = {k: 100.0 * (cpu1.get(k, 0.0) - cpu0.get(k, 0.0)) / wall for k in cpu1}
        return {"fps": statistics.mean(fps) if fps else 0.0, "fps_each": fps, "cpu": cpu,
                "pss": pss, "errors": errors,
                "web_processes": sum(1 for q in descendants(p.pid)
                                     if kind_of(q, p.pid) == "web")}
    finally:
        p.stop()


def line(name, r):
    cpu, pss = r["cpu"], r["pss"]
    return ("%-8s fps %5.1f (%s)  CPU%% ui %5.1f web %5.1f net %4.1f  PSS MiB ui %4.0f web %4.0f "
            "net %4.0f total %5.0f  web processes %d  errors %d" % (
                name, r["fps"], " ".join("%.0f" % f for f in r["fps_each"]),
                cpu.get("ui", 0), cpu.get("web", 0), cpu.get("network", 0),
                pss.get("ui", 0) / 1024, pss.get("web", 0) / 1024, pss.get("network", 0) / 1024,
                sum(pss.values()) / 1024, r["web_processes"], r["errors"]))


def summary(scene, results):
    def med(k, f):
        return statistics.median(f(r) for r in results[k])
    total_pss = lambda r: sum(r["pss"].values()) / 1024
    total_cpu = lambda r: sum(r["cpu"].values())
    print("\n== %s: medians of %d runs" % (scene, len(results["corvane"])))
    for k in results:
        print("%-8s fps %5.1f  CPU%% ui %5.1f web %5.1f net %4.1f (all %5.1f)  PSS MiB %5.0f" % (
            k, med(k, lambda r: r["fps"]), med(k, lambda r: r["cpu"].get("ui", 0)),
            med(k, lambda r: r["cpu"].get("web", 0)), med(k, lambda r: r["cpu"].get("network", 0)),
            med(k, total_cpu), med(k, total_pss)))
    # CPU per frame drawn: on a busy machine fps and CPU move together from run to run; their
    # quotient moves less.
    per_frame = lambda r: 10.0 * total_cpu(r) / (r["fps"] * len(r["fps_each"])) if r["fps"] else 0
    for k in results:
        print("%-8s CPU ms per frame %.1f" % (k, med(k, per_frame)))
    pairs = list(zip(results["corvane"], results["bare"]))
    ratio = lambda f: statistics.median(f(c) / f(b) if f(b) else float("nan") for c, b in pairs)
    print("ratios corvane/bare (median of paired runs): fps %.3f  CPU %.3f  CPU per frame %.3f  "
          "PSS %.3f" % (ratio(lambda r: r["fps"]), ratio(total_cpu), ratio(per_frame),
                        ratio(total_pss)))


def main():
    a = argparse.ArgumentParser(description="Corvane vs a bare WebKitGTK window on the trading page")
    a.add_argument("--build-dir", default=str(ROOT / "build"))
    a.add_argument("--program", help="corvane executable (default: found in the build)")
    a.add_argument("--bare", help="bare web view executable (default: found in the build)")
    a.add_argument("--runs", type=int, default=3, help="measured runs of each, per scene")
    a.add_argument("--settle", type=float, default=10.0, help="seconds after the chart is drawn")
    a.add_argument("--window", type=float, default=20.0, help="seconds measured")
    a.add_argument("--scenes", default="1,3", help="window counts to measure (1 and/or 3)")
    args = a.parse_args()

    missing = harness.requirements()
    if missing:
        print("trading benchmark needs " + ", ".join(missing), file=sys.stderr)
        return 2
    build = harness.standin_build(args.build_dir, program=args.program, build=False)
    bare = Path(args.bare) if args.bare else find_bare(build.dir)
    if bare is None:
        print("no bare web view executable in %s" % build.dir, file=sys.stderr)
        return 2
    # Both run under an English locale made for the run: the bare window hands the engine the
    # process locale, and under the harness's C.UTF-8 its pages would get the language "C",
    # which the chart library's date formatting refuses (it would draw nothing).
    locpath = tempfile.mkdtemp(prefix="corvane-bench-locale-")
    subprocess.run(["localedef", "-i", "en_US", "-f", "UTF-8", locpath + "/en_US.UTF-8"],
                   check=True, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    env = {"LANG": "en_US.UTF-8", "LOCPATH": locpath}
    trust = ["--trust", str(build.cert)] + [h for h in build.hosts if h != harness.THIRDPARTY_HOST]
    with harness.Session(build, "bench-trading", build.dir / "bench-artifacts") as s:
        s.start_exchange(args=["--terminal-page", "trade"])
        for windows in [int(n) for n in args.scenes.split(",")]:
            charts = windows - 1
            programs = {
                "corvane": ([str(build.program)], charts),
                "bare": ([str(bare), build.app_url, "--views", str(charts)] + trust, 0),
            }
            scene = "%d window%s" % (windows, "s" if windows > 1 else "")
            print("== %s (settle %.0f s, measured %.0f s)" % (scene, args.settle, args.window),
                  flush=True)
            results = {k: [] for k in programs}
            for run in range(args.runs):
                order = list(programs) if run % 2 == 0 else list(reversed(list(programs)))
                for name in order:
                    argv, popouts = programs[name]
                    s.control({"op": "set", "trade_popouts": popouts})
                    r = one_run(s, name, argv, windows, args.settle, args.window, env)
                    results[name].append(r)
                    print("run %d %s" % (run + 1, line(name, r)), flush=True)
            summary(scene, results)
    shutil.rmtree(locpath, ignore_errors=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
