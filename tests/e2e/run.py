#!/usr/bin/env python3
"""Runs end-to-end test modules (tests/e2e/test_*.py) against the stand-in build.

Usage: run.py [--build-dir DIR] [--program PATH] [--no-build] [MODULE ...]
Exits 77 (skipped) without root; as root a missing tool is a failure that names it."""

import argparse
import os
import sys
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
    result = unittest.TextTestRunner(verbosity=2).run(suite)
    return 0 if result.wasSuccessful() else 1


if __name__ == "__main__":
    sys.exit(main())
