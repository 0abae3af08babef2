#!/usr/bin/env python3
"""Runs end-to-end test modules (tests/e2e/test_*.py) against the stand-in build.

Usage: run.py [--build-dir DIR] [--program PATH] [--no-build] [MODULE ...]
Exits 77 (skipped) without root; as root a missing tool is a failure that names it."""

import argparse
import os
import sys
import time
import unittest
from pathlib import Path

HERE = Path(__file__).resolve().parent
SKIPPED = 77


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--build-dir", help="a build configured with CORVANE_TEST_CERT "
                   "(default: build-standin/, configured and built when needed)")
    p.add_argument("--program", help="the corvane executable of that build")
    p.add_argument("--no-build", action="store_true", help="use the build as it is")
    p.add_argument("modules", nargs="*", help="test modules, e.g. test_startup")
    args = p.parse_args()

    sys.path.insert(0, str(HERE))
    import harness
    if os.geteuid() == 0 and harness.missing_tools():
        print("end-to-end tests cannot run: missing " + ", ".join(harness.missing_tools())
              + " (scripts/install-deps.sh test installs them)", file=sys.stderr)
        return 1
    missing = harness.requirements()
    if missing:
        print("end-to-end tests skipped: they need " + ", ".join(missing), file=sys.stderr)
        return SKIPPED
    if args.build_dir:
        os.environ["CORVANE_E2E_BUILD_DIR"] = args.build_dir
    if args.program:
        os.environ["CORVANE_E2E_PROGRAM"] = args.program
    if args.no_build:
        os.environ["CORVANE_E2E_NO_BUILD"] = "1"

    import e2e_case
    e2e_case.build()   # a build failure is reported once, before any test
    loader = unittest.TestLoader()
    names = args.modules or sorted(f.stem for f in HERE.glob("test_*.py"))
    suite = unittest.TestSuite(loader.loadTestsFromName(n) for n in names)
    result = ProgressRunner().run(suite)
    return 0 if result.wasSuccessful() else 1


class ProgressResult(unittest.TextTestResult):
    """One line per case as it ends, with its outcome, time, session kind and whole name (module
    first), flushed at once: ctest and a log file read the output through a pipe, and with
    modules side by side the lines of two runs meet in one stream."""

    kind = os.environ.get("CORVANE_E2E_SESSION", "x11")

    def startTest(self, test):
        self._started = time.monotonic()
        unittest.TestResult.startTest(self, test)   # the text result's own line is replaced

    def _line(self, test, outcome, detail=""):
        seconds = time.monotonic() - getattr(self, "_started", time.monotonic())
        self.stream.write("  %-7s %6.1f s  %-7s %s%s\n" % (outcome, seconds, self.kind, test.id(),
                                                           detail))
        self.stream.flush()

    def addSuccess(self, test):
        unittest.TestResult.addSuccess(self, test)
        self._line(test, "ok")

    def addFailure(self, test, err):
        unittest.TestResult.addFailure(self, test, err)
        self._line(test, "FAIL")

    def addError(self, test, err):
        unittest.TestResult.addError(self, test, err)
        self._line(test, "ERROR")

    def addSkip(self, test, reason):
        unittest.TestResult.addSkip(self, test, reason)
        self._line(test, "skipped", " (%s)" % reason)

    def addExpectedFailure(self, test, err):
        unittest.TestResult.addExpectedFailure(self, test, err)
        self._line(test, "xfail")

    def addUnexpectedSuccess(self, test):
        unittest.TestResult.addUnexpectedSuccess(self, test)
        self._line(test, "XPASS")


class ProgressRunner(unittest.TextTestRunner):
    resultclass = ProgressResult

    def __init__(self):
        super().__init__(stream=sys.stdout, verbosity=1)


if __name__ == "__main__":
    sys.exit(main())
