"""The throwaway root the Linux update tests install into (throwaway_root.py, root_session.py):
its test user installs a package through the root's PackageKit (Debian's apt back end) over the
root's system bus only when its polkit rule grants it, the installed program runs in it with
the session's X server, bus and tray watcher, and the host learns nothing: not the package, not
the user, no process or mount left once the root is closed."""

import os
import shutil
import subprocess
import tempfile
import unittest
from pathlib import Path

import harness
import root_session
import throwaway_root
from e2e_case import RootCase

PROBE = "corvane-root-probe"


def host_knows(package):
    r = subprocess.run(["dpkg-query", "-W", package], capture_output=True, text=True)
    return r.returncode == 0


def host_mounts(text):
    return [l for l in Path("/proc/self/mountinfo").read_text().splitlines() if text in l]


def make_deb(folder, package, version, files):
    """A package of `files` ({path inside: bytes or a host file to copy}, modes kept)."""
    tree = Path(folder) / (package + ".tree")
    (tree / "DEBIAN").mkdir(parents=True)
    for inside, content in files.items():
        target = tree / inside.lstrip("/")
        target.parent.mkdir(parents=True, exist_ok=True)
        if isinstance(content, bytes):
            target.write_bytes(content)
        else:
            shutil.copy(content, target)
    (tree / "DEBIAN/control").write_text(
        "Package: %s\nVersion: %s\nArchitecture: amd64\nMaintainer: Tests <tests@example.invalid>\n"
        "Description: a package of the throwaway root's tests\n made by the tests\n"
        % (package, version))
    out = Path(folder) / ("%s_%s_amd64.deb" % (package, version))
    subprocess.run(["dpkg-deb", "--root-owner-group", "-Znone", "-b", str(tree), str(out)],
                   check=True, stdout=subprocess.DEVNULL)
    shutil.rmtree(tree)
    return out


class ThrowawayRoot(RootCase):
    TOOLS = ("pkcon",)   # PackageKit's own client, for a real transaction

    def setUp(self):
        self.folder = Path(tempfile.mkdtemp(prefix="corvane-root-test-"))
        self.addCleanup(shutil.rmtree, self.folder, ignore_errors=True)
        self.deb = make_deb(self.folder, PROBE, "1.0",
                            {"/usr/share/doc/%s/README" % PROBE: b"probe\n"})
        os.chmod(self.folder, 0o755)
        self.host_knew = host_knows(PROBE)

    def pkcon_install(self, root):
        return root.run(["pkcon", "--noninteractive", "install-local", str(self.deb)], user=True,
                        check=False, timeout=60)

    def test_packagekit_installs_for_the_test_user_only_with_the_rule_and_only_in_the_root(self):
        for rule in (True, False):
            with self.subTest(rule=rule):
                root = throwaway_root.ThrowawayRoot(binds=[self.folder], log_dir=self.folder)
                with root:
                    base = str(root.dir)
                    root.start_system_bus()
                    root.start_polkit(rule=rule)
                    root.start_packagekit()
                    self.assertEqual(root.run(["id", "-un"], user=True).stdout.strip(),
                                     throwaway_root.TEST_USER)
                    r = self.pkcon_install(root)
                    if rule:
                        self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
                        self.assertEqual(root.dpkg_status(PROBE), ("ii", "1.0"))
                        self.assertEqual(root.path("/usr/share/doc/%s/README" % PROBE).read_bytes(),
                                         b"probe\n")
                    else:
                        self.assertNotEqual(r.returncode, 0)
                        self.assertIn("authentication", r.stdout + r.stderr)
                        self.assertIsNone(root.dpkg_status(PROBE))
                    self.assertEqual(host_mounts(base), [])   # its mounts are its own
                    pidns = root.pidns
                self.assertEqual(host_knows(PROBE), self.host_knew)
                self.assertFalse(Path("/usr/share/doc/%s" % PROBE).exists())
                self.assertEqual(host_mounts(base), [])
                self.assertFalse(Path(base).exists())
                self.assertEqual([p for p in os.listdir("/proc") if p.isdigit()
                                  and _pidns(p) == pidns], [])
        self.assertEqual(subprocess.run(["getent", "passwd", throwaway_root.TEST_USER],
                                        capture_output=True).returncode, 2)

    def test_the_installed_program_runs_in_the_root_as_the_test_user(self):
        program = self.build.program
        extension = next(self.build.dir.glob("web-extensions/*.so"))
        deb = make_deb(self.folder, "corvane-desktop", "0.1.0", {
            "/usr/bin/corvane": program,
            "/usr/lib/corvane/web-extensions/" + extension.name: extension})
        knew = host_knows("corvane-desktop")
        name = self.id().split(".")[-1]
        s = root_session.RootSession(self.build, name, self.build.dir / "e2e-artifacts" / self.id())
        self.addCleanup(s.close)
        s.start()
        shutil.copy(deb, s.dir)
        s.root.run(["dpkg", "-i", str(s.dir / deb.name)])
        s.start_exchange()
        s.start_program()
        window = s.wait_windows(1, timeout=40)[0]
        page = s.wait_report("load", timeout=40, href=self.build.app_url, framed=False)
        self.assertEqual(page["desktop_version"], "0.1.0")
        harness.wait_for(s.tray_items, 20, what="the tray icon")
        pids = s.root.inner_pids("corvane")
        self.assertEqual([s.root.executable(p) for p in pids], ["/usr/bin/corvane"])
        self.assertEqual([os.stat("/proc/%d" % p).st_uid for p in pids], [s.root.uid])
        self.assertEqual(window["role"], "main")
        s.screenshot("installed-program")
        s.close()
        self.assertEqual(host_knows("corvane-desktop"), knew)


def _pidns(pid):
    try:
        return os.readlink("/proc/%s/ns/pid" % pid)
    except OSError:
        return None


if __name__ == "__main__":
    unittest.main()
