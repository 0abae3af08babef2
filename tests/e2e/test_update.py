"""The update flow on the real shell against the stand-in exchange's update routes: the
bilingual dialog about eight seconds after start, Esc (Later) leaves the program as it was,
Install with a good package hands the installer command to the build's recording launcher and
ends the program with 0, and Install with a bad signature or a missing package changes nothing.

The packages are the minisign fixtures signed by the key a default build carries (the signed
app.zip with app/setup.exe inside, served as good.exe: the kind is told by its bytes). The
Install cases need a build configured with CORVANE_TEST_INSTALLER_LOG; without it they skip."""

import shutil
import time
import unittest
from pathlib import Path

import harness
from e2e_case import SessionCase

ROOT = Path(__file__).resolve().parents[2]
FIXTURES = ROOT / "tests" / "data" / "minisign"
DELAY = 8.0


class UpdateFlow(SessionCase):
    wayland = True

    def setUp(self):
        self.cache = harness.read_cache(self.build.dir)
        key = (FIXTURES / "keys" / "key.pub.b64").read_text().strip()
        if self.cache.get("CORVANE_UPDATE_PUBKEY") != key:
            self.skipTest("the build's update key is not the fixtures' key")

    def start(self, scenario, log=None):
        """The program against the update route's `scenario`, with the installer's `log` empty
        and the program's to write (the Wayland lane's program runs as the session's user)."""
        s = self.session()
        if log:
            log.unlink(missing_ok=True)
            log.touch()
            s.give(log)
        packages = s.dir / "packages"
        packages.mkdir()
        shutil.copy(FIXTURES / "payloads" / "app.zip", packages / "good.exe")
        shutil.copy(FIXTURES / "sigs" / "app.zip.prehashed.minisig", packages / "good.exe.minisig")
        self.tmp = s.dir / "tmp"
        self.tmp.mkdir()
        s.start_exchange(env={"CORVANE_UPDATE_ORIGIN": "https://" + self.build.api_host,
                              "CORVANE_UPDATE_PACKAGES": str(packages),
                              "CORVANE_UPDATE_LATEST": scenario})
        started = time.time()
        s.start_program(extra_env={"TMPDIR": str(self.tmp)})
        main = s.wait_windows(1)[0]
        dialog = harness.wait_for(lambda: next((w for w in s.windows() if w["role"] != "main"), None),
                                  DELAY + 20, interval=0.2, what="the update dialog")
        manifest = s.requests(self.build.api_host, "/downloads/desktop/latest.json")
        self.assertEqual(len(manifest), 1)
        # The check came no earlier than the delay after the process started.
        self.assertGreaterEqual(manifest[0]["t"] - started, DELAY)
        return s, main, dialog

    def package_requests(self, s):
        return [r for r in s.requests(self.build.api_host)
                if r["path"].startswith(("/downloads/desktop/packages/", "/downloads/desktop/tampered/"))]

    def installer_log(self):
        path = self.cache.get("CORVANE_TEST_INSTALLER_LOG")
        if not path:
            self.skipTest("the build records no installer (CORVANE_TEST_INSTALLER_LOG unset)")
        return Path(path)

    def test_dialog_shows_the_offer_and_escape_means_later(self):
        s, main, dialog = self.start("update")
        self.assertEqual(dialog["title"], "Corvane")
        self.assertLess(dialog["width"], main["width"])
        time.sleep(0.5)   # let it paint
        s.screenshot("update-dialog", dialog)
        s.screenshot("update-dialog-screen")
        s.key(dialog, "Escape")
        harness.wait_for(lambda: not any(w["role"] != "main" for w in s.windows()), 10,
                         what="the dialog to close")
        time.sleep(3)
        self.assertTrue(s.program.alive())
        self.assertEqual([w["role"] for w in s.windows()], ["main"])
        self.assertEqual(self.package_requests(s), [])
        self.assertEqual(list(self.tmp.iterdir()), [])

    def test_enter_with_a_good_package_launches_the_installer_and_ends(self):
        log = self.installer_log()
        s, main, dialog = self.start("update", log)
        s.key(dialog, "Return")
        code = s.program_exit(timeout=30)
        self.assertEqual(code, 0)
        self.assertEqual(s.windows(), [])
        lines = log.read_text().splitlines()
        self.assertEqual(len(lines), 1)
        file, params = lines[0].split("\t")
        self.assertEqual(params, "/P /UPDATE /R /ARGS")
        self.assertTrue(file.startswith(str(self.tmp) + "/Corvane-0.2.0-updater-"), file)
        self.assertTrue(file.endswith("/app/setup.exe"), file)
        self.assertTrue(Path(file).is_file())
        self.assertEqual(len(self.package_requests(s)), 1)

    def test_enter_with_a_bad_signature_or_a_missing_package_changes_nothing(self):
        log = self.installer_log()
        for scenario in ("bad-signature", "package-404"):
            with self.subTest(scenario=scenario):
                s, main, dialog = self.start(scenario, log)
                s.key(dialog, "Return")
                harness.wait_for(lambda: self.package_requests(s), 15, what="the package request")
                time.sleep(3)
                self.assertTrue(s.program.alive())
                self.assertEqual([w["role"] for w in s.windows()], ["main"])
                self.assertEqual(log.read_text(), "")
                self.assertEqual(list(self.tmp.iterdir()), [])
                s.close()


if __name__ == "__main__":
    unittest.main()
