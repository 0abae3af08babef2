#!/usr/bin/env python3
"""Trading-page benchmark: Corvane's live windows against a bare WebKitGTK program's on the
stand-in's trading page (5,000 candles, a live bar at 20 ticks/s over a WebSocket, a 50-row book
redrawn 10 times a second), side by side in one run, in the same network namespace, X server and
session bus (tests/e2e/harness.py), in alternating order, every process pinned to the cores
given by --cores (the benchmark sets its own affinity, which everything it starts inherits).

Scenes of 1, 3 and 5 windows (--scenes): the main window and 0, 2 or 4 chart windows on the same
page (Corvane: the page opens them through the desktop bridge's openChart; the bare program: as
many more independent views, each with a web process of its own, bench_bare_webview --views N).
For each start, after every window's chart has drawn and `--settle` seconds more, it measures
over `--window` seconds:
  - frames per second of each window: the frames its page counted (requestAnimationFrame, sent
    once a second over its WebSocket) during the measured wall-clock time, divided by that time.
    A page that stops reporting counts 0 for the time it stalled; a page that loads again (a new
    document: its counters start over) counts its new document's frames only, and the reload is
    counted;
  - each window's fps against a lone window's of the same program (the 1-window scene's median);
  - web-process ends: web processes below the program that disappear while it runs (polled every
    half second), and the kernel's trap lines for WebKit processes (dmesg, when readable), this
    run's told from other programs' by process id;
  - CPU: user+system time of the UI process, each web process and the network process
    (/proc/<pid>/stat), as a percentage of one core;
  - PSS of the UI, web and network processes (/proc/<pid>/smaps_rollup) at the window's end.
It prints every run, the medians and the ratios Corvane / bare (median of the paired runs).

With --soak SECONDS it runs Corvane alone, each scene for that long (--runs times), and reports
per run the web-process ends, reloads, stalls (seconds in which a window sent no report) and each
window's lowest and mean fps per 10 s, and the kernel's trap lines.

A measurement, not a test: it asserts nothing. The machine's other load moves the absolute
figures; the paired ratios are what to read.

Usage (root, for the network namespace):
  bench/trading.py [--build-dir build] [--runs 3] [--settle 10] [--window 20] [--scenes 1,3,5]
                   [--cores 0-7] [--soak 600]
"""

import argparse
import json
import os
import re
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
import procfs  # noqa: E402
from startup import find_bare  # noqa: E402

TICKS = os.sysconf("SC_CLK_TCK")
STALL_S = 2.5   # no report from a window for this long: it stalled meanwhile
OUR_WEB_PROCESSES = set()   # every web process this run's programs had, for the kernel's lines


def cpu_seconds(pid):
    fields = procfs.stat_fields(pid)
    if fields is None:
        return None
    return (int(fields[11]) + int(fields[12])) / TICKS   # utime, stime


def parse_cores(text):
    cores = set()
    for part in text.split(","):
        lo, _, hi = part.partition("-")
        cores.update(range(int(lo), int(hi or lo) + 1))
    return cores


def kernel_traps():
    """The kernel log's lines about WebKit processes (traps, segfaults), or None if unreadable."""
    try:
        out = subprocess.run(["dmesg"], capture_output=True, text=True, timeout=10)
    except (OSError, subprocess.TimeoutExpired):
        return None
    if out.returncode != 0:
        return None
    return [l for l in out.stdout.splitlines()
            if re.search(r"WebKit|webkit", l) and re.search(r"trap|segfault|general protection", l)]


class Reports:
    """The trading pages' reports, read from the exchange's log as it grows."""

    def __init__(self, session):
        self.path = session.log_path
        self.offset = self.path.stat().st_size if self.path.exists() else 0
        self.by_href = {}     # href -> [(log time, report)]
        self.documents = {}   # href -> the documents that reported, in their order

    def read(self):
        if not self.path.exists():
            return
        with open(self.path, "rb") as f:
            f.seek(self.offset)
            data = f.read()
        end = data.rfind(b"\n") + 1
        self.offset += end
        for raw in data[:end].splitlines():
            if not raw.strip():
                continue
            e = json.loads(raw)
            if e.get("kind") == "report" and e["report"].get("event") == "trade-stats":
                r = e["report"]
                self.by_href.setdefault(r["href"], []).append((e["t"], r))
                self.documents.setdefault(r["href"], [])
                if r.get("document") not in self.documents[r["href"]]:
                    self.documents[r["href"]].append(r.get("document"))

    def painted(self):
        return [h for h, rs in self.by_href.items() if any(r["painted"] > 0 for _, r in rs)]


def frames_between(reports, t0, t1):
    """Frames a window drew between wall times t0 and t1, the documents that began reporting
    then, and its stalled seconds. Frames count between two reports of one document (a page
    loaded again starts its counters over: it counts from its first report on); where two
    documents report on one address (a window that loaded again beside one still running, or a
    second window), each counts its own."""
    frames, new_documents, stalled = 0, 0, 0.0
    last = {}   # document -> its previous report
    last_t = t0
    for t, r in reports:
        if t > t1:
            break
        doc = r.get("document")
        previous = last.get(doc)
        if t >= t0:
            if previous is None:
                new_documents += 1
            elif r["frames"] >= previous["frames"]:
                frames += r["frames"] - previous["frames"]
            if t - last_t > STALL_S:
                stalled += t - last_t
            last_t = t
        last[doc] = r
    if t1 - last_t > STALL_S:
        stalled += t1 - last_t
    return frames, new_documents, stalled


class Run:
    """One program started on the trading page, watched until stopped."""

    def __init__(self, session, name, argv, env):
        self.session = session
        self.reports = Reports(session)
        log = open(session.dir / (name + ".log"), "ab")
        self.p = harness.Process(name, session.in_ns(argv), env=dict(session.base_env(), **env),
                                 stdout=log, stderr=log)
        self.seen_web = set()
        self.ended_web = set()
        self.cpu_start = {}

    def poll(self):
        """Notes the web processes that came and went; reads the new reports."""
        if self.p.alive():
            web = {pid for pid, k in procfs.processes(self.p.pid).items() if k == "web"}
            self.ended_web |= self.seen_web - web
            self.seen_web |= web
            OUR_WEB_PROCESSES.update(web)
        self.reports.read()

    def watch(self, seconds, every=0.5):
        deadline = time.monotonic() + seconds
        while time.monotonic() < deadline:
            self.poll()
            time.sleep(min(every, max(0.0, deadline - time.monotonic())))
        self.poll()

    def wait_painted(self, windows, timeout=90):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            self.poll()
            if len(self.reports.painted()) >= windows:
                return True
            time.sleep(0.5)
        return False

    def cpu(self):
        out = {}
        for pid, k in procfs.processes(self.p.pid).items():
            s = cpu_seconds(pid)
            if s is not None:
                out[pid] = (k, s)
        return out

    def stop(self):
        self.p.stop()


def measure(session, name, argv, windows, settle, window_s, env):
    run = Run(session, name, argv, env)
    try:
        painted = run.wait_painted(windows)
        run.watch(settle)
        cpu0, t0, w0 = run.cpu(), time.monotonic(), time.time()
        run.watch(window_s)
        cpu1, t1, w1 = run.cpu(), time.monotonic(), time.time()
        pss = {k: m[0] for k, m in procfs.memory_by_kind(run.p.pid).items() if m[2]}
        wall = t1 - t0
        cpu = {}
        for pid, (k, s) in cpu1.items():
            if pid in cpu0:
                cpu.setdefault(k, []).append(100.0 * (s - cpu0[pid][1]) / wall)
        hrefs = sorted(run.reports.by_href)
        fps, reloads, stalled = [], 0, 0.0
        for h in hrefs:
            frames, _, stall = frames_between(run.reports.by_href[h], w0, w1)
            fps.append(frames / (w1 - w0))
            stalled += stall
            reloads += len(run.reports.documents.get(h, [])) - 1
        # A window that never reported draws nothing.
        fps += [0.0] * max(0, windows - len(fps))
        errors = sum(rs[-1][1]["errors"] for rs in run.reports.by_href.values())
        return {"fps_each": fps, "fps": statistics.mean(fps), "cpu": cpu, "pss": pss,
                "errors": errors, "painted": painted, "reloads": reloads, "stalled": stalled,
                "web_ends": len(run.ended_web),
                "web_processes": sum(1 for k in procfs.processes(run.p.pid).values() if k == "web")}
    finally:
        run.stop()


def line(name, r):
    cpu, pss = r["cpu"], r["pss"]
    web = cpu.get("web", [])
    return ("%-8s fps %5.1f (%s)  CPU%% ui %5.1f web %5.1f (%s) net %4.1f  PSS MiB ui %4.0f "
            "web %4.0f net %4.0f total %5.0f  web processes %d  ends %d reloads %d stalled %.0f s "
            "errors %d%s" % (
                name, r["fps"], " ".join("%.0f" % f for f in r["fps_each"]),
                sum(cpu.get("ui", [])), sum(web), " ".join("%.0f" % c for c in web),
                sum(cpu.get("network", [])),
                pss.get("ui", 0) / 1024, pss.get("web", 0) / 1024, pss.get("network", 0) / 1024,
                sum(pss.values()) / 1024, r["web_processes"], r["web_ends"], r["reloads"],
                r["stalled"], r["errors"], "" if r["painted"] else "  NOT ALL PAINTED"))


def total_pss(r):
    return sum(r["pss"].values()) / 1024


def total_cpu(r):
    return sum(sum(v) for v in r["cpu"].values())


def summary(scene, windows, results, lone):
    med = lambda k, f: statistics.median(f(r) for r in results[k])
    print("\n== %s: medians of %d runs" % (scene, len(results["corvane"])))
    for k in results:
        per_window = med(k, lambda r: min(r["fps_each"]))
        print("%-8s fps mean %5.1f lowest window %5.1f  CPU%% ui %5.1f web %5.1f net %4.1f "
              "(all %5.1f)  PSS MiB %5.0f  web processes %d  ends %d reloads %d" % (
                  k, med(k, lambda r: r["fps"]), per_window,
                  med(k, lambda r: sum(r["cpu"].get("ui", []))),
                  med(k, lambda r: sum(r["cpu"].get("web", []))),
                  med(k, lambda r: sum(r["cpu"].get("network", []))),
                  med(k, total_cpu), med(k, total_pss), med(k, lambda r: r["web_processes"]),
                  sum(r["web_ends"] for r in results[k]), sum(r["reloads"] for r in results[k])))
        if windows > 1 and lone.get(k):
            print("%-8s each window's fps / a lone window's (%.1f): lowest %.3f mean %.3f" % (
                k, lone[k], per_window / lone[k], med(k, lambda r: r["fps"]) / lone[k]))
    pairs = list(zip(results["corvane"], results["bare"]))
    ratio = lambda f: statistics.median(f(c) / f(b) if f(b) else float("nan") for c, b in pairs)
    print("ratios corvane/bare (median of paired runs): fps %.3f  lowest window's fps %.3f  "
          "CPU %.3f  web CPU %.3f  PSS %.3f" % (
              ratio(lambda r: r["fps"]), ratio(lambda r: min(r["fps_each"])), ratio(total_cpu),
              ratio(lambda r: sum(r["cpu"].get("web", []))), ratio(total_pss)))
    return {k: (med(k, lambda r: r["fps"]), med(k, total_pss)) for k in results}


def soak(session, build, windows, seconds, env):
    """Corvane with `windows` live windows for `seconds`: ends, reloads, stalls, fps."""
    run = Run(session, "corvane-soak", [str(build.program)], env)
    try:
        painted = run.wait_painted(windows)
        start = time.time()
        samples = []   # (t, {href: fps over the last 10 s})
        deadline = time.monotonic() + seconds
        while time.monotonic() < deadline:
            run.watch(min(10, max(0, deadline - time.monotonic())))
            t = time.time()
            samples.append({h: frames_between(rs, t - 10, t)[0] / 10.0
                            for h, rs in run.reports.by_href.items()})
        end = time.time()
        alive = run.p.alive()
        out = {"painted": painted, "alive": alive, "web_ends": len(run.ended_web),
               "web_processes": sum(1 for k in procfs.processes(run.p.pid).values() if k == "web")
               if alive else 0, "windows": {}}
        for h, rs in sorted(run.reports.by_href.items()):
            _, _, stalled = frames_between(rs, start, end)
            each = [s.get(h, 0.0) for s in samples]
            reloads = len(run.reports.documents.get(h, [])) - 1
            out["windows"][h] = {"reloads": reloads, "stalled": stalled,
                                 "lowest": min(each) if each else 0.0,
                                 "mean": statistics.mean(each) if each else 0.0}
        return out
    finally:
        run.stop()


def main():
    a = argparse.ArgumentParser(description="Corvane vs a bare WebKitGTK program on the trading page")
    a.add_argument("--build-dir", default=str(ROOT / "build"))
    a.add_argument("--program", help="corvane executable (default: found in the build)")
    a.add_argument("--bare", help="bare web view executable (default: found in the build)")
    a.add_argument("--runs", type=int, default=3, help="measured runs of each, per scene")
    a.add_argument("--settle", type=float, default=10.0, help="seconds after the charts are drawn")
    a.add_argument("--window", type=float, default=20.0, help="seconds measured")
    a.add_argument("--scenes", default="1,3,5", help="window counts (main + charts) to measure")
    a.add_argument("--cores", help="cores to pin everything to, e.g. 0-7 (default: as started)")
    a.add_argument("--soak", type=float, metavar="SECONDS",
                   help="run Corvane alone for this long per scene and count ends and stalls")
    a.add_argument("--env", action="append", default=[], metavar="NAME=VALUE",
                   help="more environment for Corvane (e.g. CORVANE_ACCELERATION=on)")
    args = a.parse_args()

    if args.cores:
        os.sched_setaffinity(0, parse_cores(args.cores))
    cores = sorted(os.sched_getaffinity(0))
    missing = harness.requirements()
    if missing:
        print("trading benchmark needs " + ", ".join(missing), file=sys.stderr)
        return 2
    build = harness.standin_build(args.build_dir, program=args.program, build=False)
    bare = Path(args.bare) if args.bare else find_bare(build.dir)
    if bare is None and not args.soak:
        print("no bare web view executable in %s" % build.dir, file=sys.stderr)
        return 2
    # Both run under an English locale made for the run: the bare window hands the engine the
    # process locale, and under the harness's C.UTF-8 its pages would get the language "C",
    # which the chart library's date formatting refuses (it would draw nothing).
    locpath = tempfile.mkdtemp(prefix="corvane-bench-locale-")
    subprocess.run(["localedef", "-i", "en_US", "-f", "UTF-8", locpath + "/en_US.UTF-8"],
                   check=True, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    env = {"LANG": "en_US.UTF-8", "LOCPATH": locpath}
    corvane_env = dict(env, **dict(e.split("=", 1) for e in args.env))
    trust = ["--trust", str(build.cert)] + [h for h in build.hosts if h != harness.THIRDPARTY_HOST]
    scenes = [int(n) for n in args.scenes.split(",")]
    print("cores %s (%d); load average %s; extra environment %s" % (
        args.cores or "all", len(cores), " ".join("%.1f" % l for l in os.getloadavg()),
        " ".join(args.env) or "none"), flush=True)
    traps_before = kernel_traps()
    with harness.Session(build, "bench-trading", build.dir / "bench-artifacts") as s:
        s.start_exchange(args=["--terminal-page", "trade"])
        if args.soak:
            for windows in scenes:
                for run in range(args.runs):
                    s.control({"op": "set", "trade_popouts": windows - 1})
                    print("== soak: %d windows for %.0f s, run %d" % (windows, args.soak, run + 1),
                          flush=True)
                    r = soak(s, build, windows, args.soak, corvane_env)
                    print("painted %s, program alive %s, web processes %d, web-process ends %d" % (
                        r["painted"], r["alive"], r["web_processes"], r["web_ends"]))
                    for h, w in r["windows"].items():
                        print("  %-60s documents after the first %d  stalled %4.0f s  fps per 10 s lowest %5.1f "
                              "mean %5.1f" % (h, w["reloads"], w["stalled"], w["lowest"], w["mean"]))
                    print("  windows reporting %d of %d" % (len(r["windows"]), windows), flush=True)
        else:
            lone, pss_by_scene = {}, {}
            for windows in scenes:
                charts = windows - 1
                programs = {
                    "corvane": ([str(build.program)], charts, corvane_env),
                    "bare": ([str(bare), build.app_url, "--views", str(charts)] + trust, 0, env),
                }
                scene = "%d window%s" % (windows, "s" if windows > 1 else "")
                print("== %s (settle %.0f s, measured %.0f s)" % (scene, args.settle, args.window),
                      flush=True)
                results = {k: [] for k in programs}
                for run in range(args.runs):
                    order = list(programs) if run % 2 == 0 else list(reversed(list(programs)))
                    for name in order:
                        argv, popouts, run_env = programs[name]
                        s.control({"op": "set", "trade_popouts": popouts})
                        r = measure(s, name, argv, windows, args.settle, args.window, run_env)
                        results[name].append(r)
                        print("run %d %s" % (run + 1, line(name, r)), flush=True)
                medians = summary(scene, windows, results, lone)
                pss_by_scene[windows] = {k: m[1] for k, m in medians.items()}
                if windows == 1:
                    lone = {k: m[0] for k, m in medians.items()}
            # What each window beyond the first adds, against what a bare program's view adds
            # and against a whole lone bare program.
            if 1 in pss_by_scene:
                base = pss_by_scene[1]
                for windows in sorted(w for w in pss_by_scene if w > 1):
                    added = {k: (pss_by_scene[windows][k] - base[k]) / (windows - 1) for k in base}
                    print("\nPSS added per window beyond the first, %d windows: corvane %.0f MiB, "
                          "bare %.0f MiB (ratio %.3f); against a lone bare program's %.0f MiB: %.3f"
                          % (windows, added["corvane"], added["bare"],
                             added["corvane"] / added["bare"] if added["bare"] else float("nan"),
                             base["bare"], added["corvane"] / base["bare"]))
    traps_after = kernel_traps()
    if traps_before is None or traps_after is None:
        print("\nkernel log: not readable here")
    else:
        # The machine's kernel log: other programs' web processes appear there too, so each
        # line is told by its process id.
        new = traps_after[len(traps_before):]
        ours = [l for l in new if any("[%d]" % pid in l for pid in OUR_WEB_PROCESSES)]
        print("\nkernel log: %d new trap line(s) for this run's web processes, %d for others'" % (
            len(ours), len(new) - len(ours)))
        for l in new:
            print("  %s %s" % ("ours " if l in ours else "other", l))
    shutil.rmtree(locpath, ignore_errors=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
