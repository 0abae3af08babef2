#!/usr/bin/env python3
"""Bridge round-trip benchmark: Corvane's page bridge against a bare WebKitGTK script-message
round trip, side by side in one run.

Both programs show the stand-in exchange's terminal page (the same URL and certificate trust) in
the same network namespace, X server and session bus (tests/e2e/harness.py), started in
alternating order. In each, the page makes 10,000 calls one after another, each awaited before
the next:
  - Corvane: window.__CORVANE_INVOKE__ with a command name outside the grant table, so the call
    crosses the transport (a POST to the bridge scheme with the engine's Origin), passes the
    access check and is refused, and nothing else happens;
  - bare: window.webkit.messageHandlers.bench.postMessage, answered at once with the same
    refusal text by a bare WebKitGTK window (bench/bridge_bare.cpp).
The page's clock (performance.now) has a resolution of 1 ms in this engine, coarser than one
round trip, so the page times batches of consecutive calls (--batch, default 50) and each
batch's mean is one sample: p50 and p99 are over those per-call means, and the mean is the
whole run's time divided by the number of calls. It prints the medians over the rounds, the
ratios Corvane / bare (of the medians, and the median of each round's ratio) and the goal
(<= 1.3x). A measurement, not a test: it asserts nothing.

Usage (root, for the network namespace):
  bench/bridge_roundtrip.py [--build-dir build-standin] [--rounds 5] [--calls 10000] [--batch 50]
"""

import argparse
import json
import statistics
import sys
from pathlib import Path

ROOT = Path(__file__).resolve().parents[1]
sys.path.insert(0, str(ROOT / "tests" / "e2e"))
import harness  # noqa: E402
import page_eval  # noqa: E402

GOAL = 1.3
REFUSED = "bench_refused"

CALLS = {
    "corvane": "(c, a) => window.__CORVANE_INVOKE__(c, a)",
    "bare": "(c, a) => window.webkit.messageHandlers.bench.postMessage({command: c, args: a})",
}

LOOP = """
  const call = %(call)s;
  const text = (e) => String(e && e.message !== undefined ? e.message : e);
  for (let i = 0; i < 500; i++) { try { await call(%(name)s, {}); } catch (e) {} }   // warm-up
  let refusal = null;
  const samples = [];
  const start = performance.now();
  for (let b = 0; b < %(batches)d; b++) {
    const t = performance.now();
    for (let i = 0; i < %(batch)d; i++) {
      try { await call(%(name)s, {}); } catch (e) { if (refusal === null) refusal = text(e); }
    }
    samples.push((performance.now() - t) / %(batch)d);
  }
  return {samples, total: performance.now() - start, refusal};
"""


def percentile(values, q):
    ordered = sorted(values)
    return ordered[min(len(ordered) - 1, int(q * len(ordered)))]


def one_run(session, build, variant, argv, args):
    loads = len(session.reports("load", href=build.app_url, framed=False))
    process = session.spawn(variant, argv)
    try:
        page = session.wait_report("load", timeout=60, after=loads, href=build.app_url,
                                   framed=False)
        loop = LOOP % {"call": CALLS[variant], "name": json.dumps(REFUSED),
                       "batches": args.calls // args.batch, "batch": args.batch}
        result = page_eval.evaluate(session, page["id"], loop, timeout=600)
    finally:
        process.stop()
        session.processes.remove(process)
    samples = result["samples"]
    calls = len(samples) * args.batch
    return {"p50": percentile(samples, 0.50), "p99": percentile(samples, 0.99),
            "mean": result["total"] / calls, "refusal": result["refusal"]}


def main():
    p = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    p.add_argument("--build-dir", default=str(ROOT / "build-standin"))
    p.add_argument("--program", help="the corvane executable (default: found in the build)")
    p.add_argument("--bare", help="bench_bridge_bare (default: in the build folder)")
    p.add_argument("--rounds", type=int, default=5)
    p.add_argument("--calls", type=int, default=10000)
    p.add_argument("--batch", type=int, default=50)
    args = p.parse_args()

    missing = harness.requirements()
    if missing:
        print("needs " + ", ".join(missing), file=sys.stderr)
        return 77
    build = harness.standin_build(build_dir=args.build_dir, program=args.program, build=False)
    bare = Path(args.bare) if args.bare else build.dir / "bench_bridge_bare"
    argv = {"corvane": [str(build.program)],
            "bare": [str(bare), build.app_url, str(build.cert), build.app_host]}

    results = {"corvane": [], "bare": []}
    with harness.Session(build, "bench-bridge", build.dir / "bench-artifacts" / "bridge") as s:
        s.start_exchange()
        for r in range(args.rounds):
            order = ["corvane", "bare"] if r % 2 == 0 else ["bare", "corvane"]
            for variant in order:
                run = one_run(s, build, variant, argv[variant], args)
                results[variant].append(run)
                print("round %d %-8s p50 %.3f ms  p99 %.3f ms  mean %.3f ms  (%s)"
                      % (r + 1, variant, run["p50"], run["p99"], run["mean"], run["refusal"]),
                      flush=True)

    print("\n%d calls per run, samples are means of %d consecutive calls, %d rounds (medians)"
          % (args.calls, args.batch, args.rounds))
    summary = {}
    for variant in ("corvane", "bare"):
        summary[variant] = {k: statistics.median(run[k] for run in results[variant])
                            for k in ("p50", "p99", "mean")}
        m = summary[variant]
        print("%-8s p50 %.3f ms  p99 %.3f ms  mean %.3f ms" % (variant, m["p50"], m["p99"], m["mean"]))
    # Each round's two runs are neighbours in time, so their ratio is the steadier figure on
    # a machine whose load changes while the benchmark runs.
    for k in ("p50", "p99", "mean"):
        ratio = summary["corvane"][k] / summary["bare"][k]
        paired = statistics.median(c[k] / b[k] for c, b in zip(results["corvane"], results["bare"]))
        print("ratio %-4s %.2fx of the medians, %.2fx median of the rounds' ratios  (goal <= %.1fx: %s)"
              % (k, ratio, paired, GOAL, "met" if max(ratio, paired) <= GOAL else "not met"))
    return 0


if __name__ == "__main__":
    sys.exit(main())
