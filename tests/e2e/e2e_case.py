"""Shared fixture of the end-to-end tests: the stand-in build (built once per run) and a fresh
session per test, with its screenshots under <build>/e2e-artifacts/<test>/."""

import os
import time
import unittest

import harness

_build = None


def build():
    """The stand-in build named by the runner (run.py sets the variables), built once."""
    global _build
    if _build is None:
        _build = harness.standin_build(
            build_dir=os.environ.get("CORVANE_E2E_BUILD_DIR"),
            program=os.environ.get("CORVANE_E2E_PROGRAM"),
            build=os.environ.get("CORVANE_E2E_NO_BUILD") != "1")
    return _build


class BuildCase(unittest.TestCase):
    """A case on the stand-in build (cls.build), skipped where the suite cannot run."""

    @classmethod
    def setUpClass(cls):
        missing = harness.requirements()
        if missing:
            raise unittest.SkipTest("end-to-end tests need " + ", ".join(missing))
        cls.build = build()


class SessionCase(BuildCase):

    def session(self, hosts_map=None):
        name = self.id().split(".")[-1]
        artifacts = self.build.dir / "e2e-artifacts" / self.id()
        s = harness.Session(self.build, name, artifacts, hosts_map=hosts_map)
        s.__enter__()
        self.addCleanup(s.close)
        return s

    def hosts_map(self, **overrides):
        """The default host map with `app_host=[...]` style replacements (None drops a host)."""
        b = self.build
        m = {h: ["127.0.0.2"] for h in b.hosts}
        m[b.api_host] = ["127.0.0.4"]
        m[harness.THIRDPARTY_HOST] = ["127.0.0.5"]
        if "app_host" in overrides:
            if overrides["app_host"] is None:
                del m[b.app_host]
            else:
                m[b.app_host] = overrides["app_host"]
        return m

    def start_terminal(self, session):
        """Starts the exchange and the program; returns the main window and its page's load
        report once the terminal page has loaded in it."""
        session.start_exchange()
        session.start_program()
        window = session.wait_windows(1)[0]
        page = session.wait_report("load", timeout=30, href=self.build.app_url, framed=False)
        return window, page

    def wait_shows(self, session, window, what, timeout=20):
        """Waits until the window shows `what` (see harness.shows) and returns when it did."""
        harness.wait_for(lambda: harness.shows(session, window) == what, timeout,
                         interval=0.2, what="the window to show the %s page" % what)
        return time.monotonic()

    def assert_stays(self, session, window, what, seconds):
        """The window keeps showing `what` for `seconds`."""
        deadline = time.monotonic() + seconds
        while time.monotonic() < deadline:
            self.assertEqual(harness.shows(session, window), what)
            time.sleep(0.5)
