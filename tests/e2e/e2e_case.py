"""Shared fixture of the end-to-end tests: the stand-in build (built once per run) and a fresh
session per test (X11 or Wayland, as harness.session_kind() says), with its screenshots under
<build>/e2e-artifacts/<test>/ (<build>/e2e-artifacts-wayland/ for the Wayland lane). A case
fails when the program printed a GLib or GTK critical or warning in its session."""

import os
import shutil
import time
import unittest

import harness
import throwaway_root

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


def x11_only(reason):
    """Marks a case of a Wayland-lane module that needs X11, saying why."""
    def mark(case):
        case.x11_only = reason
        return case
    return mark


class BuildCase(unittest.TestCase):
    """A case on the stand-in build (cls.build), skipped where the suite cannot run."""

    @classmethod
    def setUpClass(cls):
        missing = harness.requirements()
        if missing:
            raise unittest.SkipTest("end-to-end tests need " + ", ".join(missing))
        cls.build = build()


class RootCase(BuildCase):
    """A case that makes throwaway roots (throwaway_root.py): skipped where none can be made
    (no root, no overlayfs), failing, naming them, where one could be but programs it needs are
    not installed."""

    TOOLS = ()   # the programs the cases call beside the root's own

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        missing = throwaway_root.requirements()
        if missing:
            raise unittest.SkipTest("a throwaway root needs " + ", ".join(missing))
        missing = throwaway_root.missing_tools() + [
            "the tool " + t for t in cls.TOOLS if shutil.which(t) is None]
        if missing:
            raise RuntimeError("%s cannot run: missing %s (scripts/install-deps.sh test installs "
                               "them)" % (cls.__name__, ", ".join(missing)))


class SessionCase(BuildCase):
    # The modules whose cases run in the Wayland lane too; the others need X11 (see HACKING.md).
    wayland = False

    def session(self, hosts_map=None, kind=None):
        kind = kind or harness.session_kind()
        if kind == "wayland":
            if not self.wayland:
                self.skipTest("this module runs on X11 only")
            reason = getattr(getattr(self, self._testMethodName), "x11_only", None)
            if reason:
                self.skipTest("X11 only: " + reason)
        name = self.id().split(".")[-1]
        folder = "e2e-artifacts" if kind == "x11" else "e2e-artifacts-wayland"
        artifacts = self.build.dir / folder / self.id()
        cls = harness.WaylandSession if kind == "wayland" else harness.Session
        s = cls(self.build, name, artifacts, hosts_map=hosts_map)
        # Cleanups run last first: the check comes after the session's close, which reads the
        # program's output.
        self.addCleanup(self.assert_no_criticals, s)
        s.__enter__()
        self.addCleanup(s.close)
        return s

    def assert_no_criticals(self, session):
        if session.criticals:
            self.fail("the program printed %d GLib/GTK critical(s) or warning(s):\n  %s"
                      % (len(session.criticals), "\n  ".join(session.criticals[:20])))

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
