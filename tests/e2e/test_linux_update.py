"""Updates that install on Linux, for real: in a throwaway root (throwaway_root.py) with its own
system bus, polkitd and packagekitd on Debian's apt back end, the test user runs the program
that the root's dpkg installed from the 0.1.0 test package, the stand-in exchange offers 0.2.0
under linux-x86_64-deb, and Enter in the update dialog hands the signed package to PackageKit:
the root's dpkg database then holds 0.2.0 and the program running is 0.2.0 (its page's bridge
says so). Nothing on the install path is replaced by a test double.

Faults, each leaving 0.1.0 running with its windows and tray icon, nothing installed and the
saved package removed: polkit refuses (no rule grants the install, and no authentication agent
could ask), a signed package of another name, the signed 0.1.0 package offered as 0.2.0 (an old
package replayed as new), another architecture, the download cut half-way, packagekitd killed
while the transaction waits for authorisation. The program shows no dialog when PackageKit is
neither running nor activatable, nor when it was not installed from the package (the same
program run from the folder it was built in). The host's dpkg database never learns the package.

The packages come from scripts/build-test-packages.sh (built here when absent, or named by
CORVANE_E2E_DEB_DIR). The cases run side by side, each in a root of its own."""

import concurrent.futures
import json
import os
import shutil
import signal
import subprocess
import sys
import time
import unittest
from pathlib import Path

import harness
import root_session
from e2e_case import RootCase

ROOT = Path(__file__).resolve().parents[2]
DELAY = 8.0
PACKAGE = "corvane-desktop"
OLD, NEW = "0.1.0", "0.2.0"
# The root a test package refuses to be installed outside of (its preinst checks for it).
TEST_ROOT_MARK = "/etc/corvane-test-root"
MANIFEST = "/downloads/desktop/latest.json"
# How many cases run at once (each is a root with its X server, exchange and program).
PARALLEL = int(os.environ.get("CORVANE_E2E_PARALLEL", "3"))


def host_knows_package():
    """What the host's own dpkg database says of the package (None when it knows nothing)."""
    r = subprocess.run(["dpkg-query", "-W", "-f", "${db:Status-Abbrev} ${Version}", PACKAGE],
                       capture_output=True, text=True)
    return r.stdout.strip() if r.returncode == 0 and r.stdout.strip() else None


class Packages:
    """The test packages (0.1.0, 0.2.0, their signatures and the signing key) and the fault
    packages made from them."""

    def __init__(self, folder):
        self.dir = Path(folder)
        self.key = self.dir / "key" / "test.key"

    def deb(self, version):
        return self.dir / ("%s_%s_amd64.deb" % (PACKAGE, version))

    def program(self):
        """The packages' program in the folder it was built in (scripts/build-test-packages.sh
        builds in <folder>/build)."""
        path = (self.dir / "build" / "corvane").resolve()
        if not path.is_file():
            raise FileNotFoundError("no build folder beside the test packages: " + str(path))
        return path

    def missing(self):
        return [str(p) for p in (self.deb(OLD), self.deb(NEW), Path(str(self.deb(NEW)) + ".minisig"),
                                 self.key) if not p.is_file()]

    def sign(self, path, version):
        subprocess.run(["minisign", "-S", "-s", str(self.key), "-m", str(path), "-t",
                        "version:" + version], check=True, stdin=subprocess.DEVNULL,
                       stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)

    def make(self, folder, name, package=PACKAGE, version=NEW, architecture="amd64"):
        """A small signed package with these control fields (its trusted comment names the
        offered version, so that only the package check can refuse it)."""
        tree = Path(folder) / (name + ".tree")
        (tree / "DEBIAN").mkdir(parents=True)
        (tree / "usr/share/doc" / package).mkdir(parents=True)
        (tree / "usr/share/doc" / package / "README").write_text("a fault package\n")
        (tree / "DEBIAN/control").write_text(
            "Package: %s\nVersion: %s\nArchitecture: %s\nMaintainer: Tests <tests@example.invalid>\n"
            "Description: fault package of the update tests\n a package the program must refuse\n"
            % (package, version, architecture))
        out = Path(folder) / name
        subprocess.run(["dpkg-deb", "--root-owner-group", "-Znone", "-b", str(tree), str(out)], check=True,
                       stdout=subprocess.DEVNULL)
        shutil.rmtree(tree)
        self.sign(out, NEW)
        return out


_packages = None


def packages(build):
    """The test packages, built once per run when the folder has none."""
    global _packages
    if _packages is None:
        folder = Path(os.environ.get("CORVANE_E2E_DEB_DIR") or build.dir / "test-packages")
        p = Packages(folder)
        if p.missing():
            print("building the test packages into %s (scripts/build-test-packages.sh)" % folder,
                  flush=True)
            subprocess.run([str(ROOT / "scripts" / "build-test-packages.sh"), str(folder),
                            str(build.cert)], check=True, stdout=sys.stderr, stderr=sys.stderr)
        if p.missing():
            raise FileNotFoundError("the test packages are incomplete: missing " + ", ".join(p.missing()))
        _packages = p
    return _packages


class Case(harness.Scoped):
    """One case's world: a root session with 0.1.0 installed from its package, the exchange
    offering `offer` (None: no update routes) and the program started as the test user."""

    def __init__(self, test, name, offer=None, polkit_rule=True, packagekit=True,
                 program=root_session.INSTALLED):
        self.test, self.name = test, name
        build = test.build
        self.pk = packages(build)
        self.s = root_session.RootSession(build, name, build.dir / "e2e-artifacts" / test.id() / name,
                                          polkit_rule=polkit_rule, packagekit=packagekit,
                                          program=program)
        self.offer = offer
        self.started = None

    def start(self):
        s = self.s
        s.start()
        r = s.root
        r.write(TEST_ROOT_MARK, "")
        debs = s.dir / "debs"
        debs.mkdir()
        shutil.copy(self.pk.deb(OLD), debs)
        r.run(["dpkg", "-i", str(debs / self.pk.deb(OLD).name)])
        self.installed_before = r.run(["dpkg-query", "-W"]).stdout
        self.serve()
        self.tmp = s.dir / "tmp"
        self.tmp.mkdir()
        s.give(self.tmp)
        self.started = time.time()
        s.start_program(extra_env={"TMPDIR": str(self.tmp)})
        self.main = s.wait_windows(1, timeout=40)[0]
        self.page = s.wait_report("load", timeout=40, href=s.build.app_url, framed=False)
        harness.wait_for(s.tray_items, 20, what="the tray icon")
        self.tray = s.tray_items()

    def close(self):
        self.s.close()

    def serve(self):
        s = self.s
        folder = s.dir / "packages"
        folder.mkdir()
        env = {"CORVANE_UPDATE_ORIGIN": "https://" + s.build.api_host,
               "CORVANE_UPDATE_PACKAGES": str(folder)}
        if self.offer is not None:
            route, make = self.offer
            deb = make(self.pk, folder)
            if not Path(str(deb) + ".minisig").exists():
                self.pk.sign(deb, NEW)
            if deb.parent != folder:
                shutil.copy(deb, folder)
                shutil.copy(str(deb) + ".minisig", folder)
            (folder / "offer.json").write_text(json.dumps(
                {"version": NEW, "package": deb.name, "route": route}))
            env["CORVANE_UPDATE_LATEST"] = "deb"
        s.start_exchange(env=env)

    # -- what the case observes ----------------------------------------------------------

    def dialog(self, timeout=DELAY + 25):
        s = self.s
        return harness.wait_for(lambda: next((w for w in s.windows() if w["role"] != "main"),
                                             None),
                                timeout, interval=0.2, what="the update dialog")

    def package_requests(self):
        return [r for r in self.s.requests(self.s.build.api_host)
                if r["path"].startswith("/downloads/desktop/") and r["path"] != MANIFEST]

    def packagekit_asked(self):
        log = self.s.dir / "packagekitd.log"
        return log.exists() and "InstallFiles method called" in log.read_text(errors="replace")

    def load_time(self, version):
        """When the exchange received the first load report of the program at `version`."""
        return next(e["t"] for e in self.s.log() if e["kind"] == "report"
                    and e["report"].get("event") == "load"
                    and e["report"].get("desktop_version") == version)

    def loads(self, version=None):
        return [r for r in self.s.reports("load", href=self.s.build.app_url, framed=False)
                if version is None or r.get("desktop_version") == version]


class LinuxUpdate(RootCase):
    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.host_before = host_knows_package()
        packages(cls.build)

    def tearDown(self):
        # Whatever a case installed, it installed in its root.
        self.assertEqual(host_knows_package(), self.host_before)
        self.assertFalse(Path("/etc/corvane-test-root").exists())

    # -- the cases, run side by side -------------------------------------------------------

    def run_cases(self, cases):
        """Runs {name: function(test)} side by side; each failure is reported under its name."""
        started = time.monotonic()
        with concurrent.futures.ThreadPoolExecutor(max_workers=PARALLEL) as pool:
            futures = {name: pool.submit(fn) for name, fn in cases.items()}
            outcomes = {name: f.exception() for name, f in futures.items()}
        for name, error in outcomes.items():
            with self.subTest(case=name):
                if error is not None:
                    raise error
        return time.monotonic() - started

    # -- the update --------------------------------------------------------------------------

    def test_enter_installs_the_new_package_and_restarts_into_it(self):
        with Case(self, "update", offer=("packages", lambda pk, _: pk.deb(NEW))) as c:
            s = c.s
            self.assertEqual(c.page["desktop_version"], OLD)
            dialog = c.dialog()
            manifest = s.requests(s.build.api_host, MANIFEST)
            self.assertEqual(len(manifest), 1)
            self.assertGreaterEqual(manifest[0]["t"] - c.started, DELAY)
            time.sleep(0.5)
            s.screenshot("update-dialog-screen")
            pressed = time.time()
            s.key(dialog, "Return")
            time.sleep(0.3)
            s.screenshot("installing-screen")   # the windows stay until the package is in
            s.wait_report("load", timeout=120, href=s.build.app_url, framed=False,
                          desktop_version=NEW)
            install_to_load = c.load_time(NEW) - pressed
            self.assertEqual(s.root.dpkg_status(PACKAGE), ("ii", NEW))
            self.assertEqual(c.s.program.wait(10), 0)   # the old process ended with 0
            window = harness.wait_for(lambda: next((w for w in s.windows() if w["role"] == "main"),
                                                   None), 20, what="the new main window")
            self.assertEqual(window["map_state"], "IsViewable")
            # Where and as large as the user left it: the old process saved the placement the
            # windows had before the release hid them.
            box = lambda w: [w[k] for k in ("x", "y", "width", "height")]
            main_now = lambda: next((w for w in s.windows() if w["role"] == "main"), None)
            try:
                harness.wait_for(lambda: (m := main_now()) is not None and box(m) == box(c.main), 10,
                                 what="the new main window in the old one's place")
            except TimeoutError:
                pass   # the assertion says where it is instead
            self.assertEqual(box(main_now()), box(c.main))
            harness.wait_for(s.tray_items, 20, what="the new program's tray icon")
            self.assertNotEqual(s.tray_items(), c.tray)
            exe = [s.root.executable(p) for p in s.root.inner_pids("corvane")]
            self.assertEqual(exe, ["/usr/bin/corvane"])
            harness.wait_for(lambda: not list(c.tmp.iterdir()), 10, what="the saved package's removal")
            s.screenshot("restarted-screen")
            print("\n    Install -> first load of %s: %.2f s" % (NEW, install_to_load), flush=True)

    # -- the faults -------------------------------------------------------------------------

    def refused(self, name, offer, asks_packagekit, polkit_rule=True, kill=False):
        """Enter in the dialog, and then nothing changes: the program of 0.1.0 runs on with its
        window and tray icon, nothing is installed and the saved package is removed."""
        with Case(self, name, offer=offer, polkit_rule=polkit_rule) as c:
            s = c.s
            s.key(c.dialog(), "Return")
            harness.wait_for(c.package_requests, 20, what="the package request")
            log = lambda: (s.dir / "packagekitd.log").read_text(errors="replace")
            if kill:
                harness.wait_for(lambda: "waiting-for-auth" in log(), 30,
                                 what="the transaction waiting for authorisation")
                s.root.stop("packagekitd", sig=signal.SIGKILL)
            elif asks_packagekit:
                harness.wait_for(lambda: "transaction now finished" in log(), 60,
                                 what="PackageKit's transaction to finish")
            else:
                time.sleep(2)   # the download (a few MB on loopback) and the package check
            harness.wait_for(lambda: not list(c.tmp.iterdir()), 60,
                             what="the saved package's removal")
            time.sleep(2)   # room for a restart or a window change that must not come
            self.assertTrue(s.program.alive(), name)
            windows = s.windows()
            self.assertEqual([(w["id"], w["role"], w["map_state"]) for w in windows],
                             [(c.main["id"], "main", "IsViewable")], name)
            self.assertEqual(s.tray_items(), c.tray, name)
            self.assertEqual([r["desktop_version"] for r in c.loads()], [OLD], name)
            self.assertEqual(s.root.run(["dpkg-query", "-W"]).stdout, c.installed_before, name)
            self.assertEqual(c.packagekit_asked(), asks_packagekit, name)
            s.screenshot("after-enter")

    def no_dialog(self, name, **case):
        """The program cannot install here: no dialog, no manifest or package request."""
        with Case(self, name, offer=("packages", lambda pk, _: pk.deb(NEW)), **case) as c:
            s = c.s
            harness.wait_for(lambda: time.time() > c.started + DELAY + 6, DELAY + 10,
                             what="the update check's time")
            self.assertEqual([w["role"] for w in s.windows()], ["main"], name)
            self.assertEqual(s.requests(s.build.api_host, MANIFEST), [], name)
            self.assertEqual(c.package_requests(), [], name)
            self.assertTrue(s.program.alive(), name)

    def test_faults_leave_the_old_version_running_and_nothing_installed(self):
        good = lambda pk, _: pk.deb(NEW)

        def replayed(pk, folder):   # the signed old package, signed again for the new version
            deb = Path(folder) / ("replayed-" + pk.deb(OLD).name)
            shutil.copy(pk.deb(OLD), deb)
            pk.sign(deb, NEW)
            return deb

        cases = {
            "polkit-refuses": lambda: self.refused("polkit-refuses", ("packages", good), True,
                                                   polkit_rule=False),
            "other-name": lambda: self.refused("other-name", ("packages", lambda pk, f: pk.make(
                f, "corvane-other_0.2.0_amd64.deb", package="corvane-desktop-other")), False),
            "older-version": lambda: self.refused("older-version", ("packages", replayed), False),
            "other-arch": lambda: self.refused("other-arch", ("packages", lambda pk, f: pk.make(
                f, "corvane-desktop_0.2.0_i386.deb", architecture="i386")), False),
            "cut-half-way": lambda: self.refused("cut-half-way", ("half", good), False),
            "packagekitd-killed": lambda: self.refused("packagekitd-killed", ("packages", good),
                                                       True, polkit_rule=5, kill=True),
            "no-packagekit": lambda: self.no_dialog("no-packagekit", packagekit=False),
            # The packages' own program, run from the folder it was built in (the test build's
            # program would not do: its recording launcher stands in for an installer).
            "build-folder-program": lambda: self.no_dialog("build-folder-program",
                                                           program=str(packages(self.build).program())),
        }
        seconds = self.run_cases(cases)
        print("\n    %d fault cases, %d at a time: %.1f s" % (len(cases), PARALLEL, seconds),
              flush=True)


if __name__ == "__main__":
    unittest.main()
