#!/usr/bin/env python3
"""Event-loop stall benchmark: the longest time the program's event loop does not answer while
the terminal page sends 100 notifications in one burst, for this build and a baseline build
(another checkout's, e.g. an older commit), side by side in one run.

Both programs load the stand-in exchange's terminal page in the same network namespace, X server
and session bus (tests/e2e/harness.py), in alternating order, against two notification servers:
an ordinary one (dunst) and one that owns the name and never answers
(tests/e2e/silent_notifier.cpp). In the page, the burst is sent without waiting, and meanwhile
the page calls a command the bridge refuses on the event loop itself, one call after the other
(10 ms apart), timing each answer: the longest wait is the loop's longest stall as a page (and
so a user) meets it. Each run ends 1 s after the last notification was answered, or after the
window (--window seconds); a call still unanswered then counts as a stall of the whole window
("frozen"). It prints each run, the medians per program and server, and the ratio this/baseline
(median of the paired runs). A measurement, not a test: it asserts nothing.

Usage (root, for the network namespace):
  bench/notify_stall.py --build-dir build --baseline-build-dir ../base/build [--runs 3]
"""

import argparse
import shutil
import statistics
import sys
import time
from pathlib import Path

ROOT = Path(__file__).resolve().parents[1]
sys.path.insert(0, str(ROOT / "tests" / "e2e"))
import harness  # noqa: E402
import page_eval  # noqa: E402

BURST = 100

PAGE_SCRIPT = """
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const invoke = window.__CORVANE_INVOKE__;
const t0 = performance.now();
const deadline = t0 + %(window_ms)d;
let answered = 0, refused = 0, last = 0;
for (let i = 0; i < %(burst)d; i++)
  invoke("notify", {title: "burst " + i, body: "a notification of a burst"})
    .then(() => {}, () => { refused++; })
    .finally(() => { answered++; last = performance.now(); });
let stall = 0, pings = 0, frozen = false;
while (performance.now() < deadline) {
  if (answered === %(burst)d && performance.now() - last > 1000) break;
  const p0 = performance.now();
  const r = await Promise.race([invoke("no_such_command", {}).then(() => "ok", () => "ok"),
                                sleep(deadline - p0).then(() => "late")]);
  stall = Math.max(stall, performance.now() - p0);
  pings++;
  if (r === "late") { frozen = true; break; }
  await sleep(10);
}
return {stall_ms: stall, pings, frozen, answered, refused,
        settled_ms: answered ? last - t0 : null};
"""


class Servers:
    """Which notification server owns the name on the session's bus."""

    def __init__(self, session, silent_program):
        self.s = session
        self.silent_program = silent_program
        self.current = "dunst"   # the session starts one

    def use(self, kind):
        if kind == self.current:
            return
        old = next(p for p in self.s.processes if p.name == self.current)
        old.stop()
        self.s.processes.remove(old)
        if kind == "silent":
            log = self.s.dir / "silent.log"
            log.unlink(missing_ok=True)
            self.s.spawn("silent", [str(self.silent_program)])
            harness.wait_for(lambda: log.exists() and "ready" in log.read_text(), 10,
                             what="the silent notification server")
        else:
            self.s.spawn("dunst", ["dunst"])
            time.sleep(1)
        self.current = kind


def one_run(s, build, name, program, window_s):
    after = len(s.reports("load", href=build.app_url, framed=False))
    p = s.spawn(name, [str(program)])
    try:
        page = s.wait_report("load", timeout=30, href=build.app_url, framed=False, after=after)
        time.sleep(1)   # the page settles
        script = PAGE_SCRIPT % {"window_ms": window_s * 1000, "burst": BURST}
        try:
            return page_eval.evaluate(s, page["id"], script, timeout=window_s + 30)
        except page_eval.PageError as e:
            raise RuntimeError("%s: the page's script failed: %s" % (name, e))
    finally:
        p.stop(timeout=3)
        s.processes.remove(p)


def main():
    a = argparse.ArgumentParser(description="Corvane's event-loop stall during a notification burst")
    a.add_argument("--build-dir", default=str(ROOT / "build"), help="this build (stand-in)")
    a.add_argument("--baseline-build-dir", required=True,
                   help="the build to compare with (stand-in, same exchange hosts)")
    a.add_argument("--runs", type=int, default=3, help="measured runs of each pair")
    a.add_argument("--window", type=int, default=20, help="seconds a run lasts at most")
    args = a.parse_args()

    missing = harness.requirements()
    if missing:
        print("stall benchmark needs " + ", ".join(missing), file=sys.stderr)
        return 2
    build = harness.standin_build(args.build_dir, build=False)
    baseline = harness.standin_build(args.baseline_build_dir, build=False)
    silent = build.dir / "corvane_silent_notifier"
    if not silent.is_file():
        print("no %s: build the target corvane_silent_notifier" % silent, file=sys.stderr)
        return 2
    # One exchange serves both: the baseline trusts this build's certificate too.
    if baseline.cert != build.cert:
        baseline.cert.parent.mkdir(parents=True, exist_ok=True)
        shutil.copy(build.cert, baseline.cert)
        shutil.copy(build.key, baseline.key)
    programs = {"this": build.program, "baseline": baseline.program}
    results = {(server, kind): [] for server in ("dunst", "silent") for kind in programs}
    with harness.Session(build, "bench-notify-stall", build.dir / "bench-artifacts") as s:
        s.start_exchange()
        servers = Servers(s, silent)
        for server in ("dunst", "silent"):
            servers.use(server)
            for run in range(args.runs):
                order = list(programs) if run % 2 == 0 else list(reversed(list(programs)))
                for kind in order:
                    r = one_run(s, build, "corvane-" + kind, programs[kind], args.window)
                    results[(server, kind)].append(r)
                    print("%-6s run %d %-8s longest stall %8.1f ms%s  (%d calls timed; %d of %d "
                          "answered, %d refused)" % (server, run + 1, kind, r["stall_ms"],
                                                     " FROZEN" if r["frozen"] else "", r["pings"],
                                                     r["answered"], BURST, r["refused"]), flush=True)

    print()
    for server in ("dunst", "silent"):
        for kind in programs:
            stalls = [r["stall_ms"] for r in results[(server, kind)]]
            frozen = sum(r["frozen"] for r in results[(server, kind)])
            print("%-6s %-8s median longest stall %9.1f ms (min-max %.0f-%.0f)%s"
                  % (server, kind, statistics.median(stalls), min(stalls), max(stalls),
                     "; frozen for the whole %d s window in %d of %d runs" % (args.window, frozen, len(stalls))
                     if frozen else ""))
        ratio = statistics.median(t["stall_ms"] / b["stall_ms"]
                                  for t, b in zip(results[(server, "this")], results[(server, "baseline")]))
        print("%-6s ratio this/baseline: %.4f (median of %d paired runs)\n" % (server, ratio, args.runs))
    return 0


if __name__ == "__main__":
    sys.exit(main())
