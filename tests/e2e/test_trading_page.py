"""The user's languages as the engine tells pages: valid BCP 47 tags under the harness's
plain LANG=C.UTF-8, and the user's own under a Persian locale made for the test."""

import shutil
import subprocess
import tempfile
import unittest

from e2e_case import SessionCase


def make_locale(name, source, charmap="UTF-8"):
    """A locale compiled with localedef into a private folder (for LOCPATH), removed at exit."""
    folder = tempfile.mkdtemp(prefix="corvane-locale-")
    subprocess.run(["localedef", "-i", source, "-f", charmap, folder + "/" + name],
                   check=True, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    return folder


class Languages(SessionCase):
    def test_plain_locale_gives_pages_en_us(self):
        s = self.session()
        _, page = self.start_terminal(s)
        self.assertEqual(page["language"], "en-US")
        self.assertEqual(page["languages"], ["en-US"])
        first = s.requests(self.build.app_host, "/terminal")[0]
        self.assertTrue(first["headers"].get("Accept-Language", "").startswith("en-US"),
                        first["headers"])

    def test_persian_locale_gives_pages_fa_ir(self):
        if shutil.which("localedef") is None:
            self.fail("localedef is missing (scripts/install-deps.sh test installs locales)")
        locpath = make_locale("fa_IR.UTF-8", "fa_IR")
        self.addCleanup(shutil.rmtree, locpath, True)
        s = self.session()
        s.start_exchange()
        s.start_program(extra_env={"LANG": "fa_IR.UTF-8", "LOCPATH": locpath})
        s.wait_windows(1)
        page = s.wait_report("load", timeout=30, href=self.build.app_url, framed=False)
        self.assertEqual(page["language"], "fa-IR")
        self.assertEqual(page["languages"], ["fa-IR"])
        first = s.requests(self.build.app_host, "/terminal")[0]
        self.assertTrue(first["headers"].get("Accept-Language", "").lower().startswith("fa-ir"),
                        first["headers"])


if __name__ == "__main__":
    unittest.main()
