"""The README's run command (scripts/run-standin.sh) on this build: by default it shows the
stand-in's trading page, as a newcomer should see the product; --test-page opens the page of
test links instead. The script makes its own namespace, X server, bus and exchange; the test
reads what the exchange served, then stops the script as Ctrl+C would and checks that it ended
everything it started."""

import json
import os
import shutil
import signal
import subprocess
import unittest
from pathlib import Path

import e2e_case
import harness

SCRIPT = harness.ROOT / "scripts" / "run-standin.sh"
LOADED = "Screenshot after the first load: "


class RunCommand(e2e_case.BuildCase):
    def run_command(self, *options):
        """Runs the script until its screenshot line; returns the paths the exchange served."""
        out = self.build.dir / "e2e-artifacts" / self.id()   # its logs and screenshot
        shutil.rmtree(out, ignore_errors=True)
        out.mkdir(parents=True)
        env = dict(os.environ, CORVANE_STANDIN_BUILD=str(self.build.dir),
                   CORVANE_STANDIN_OUT=str(out))
        env.pop("DISPLAY", None)
        log = open(out / "script.log", "w+")
        script = subprocess.Popen(["bash", str(SCRIPT), "--no-install", "--headless", *options],
                                  env=env, stdout=log, stderr=subprocess.STDOUT,
                                  start_new_session=True)
        try:
            harness.wait_for(lambda: LOADED in (out / "script.log").read_text()
                             or script.poll() is not None, timeout=120,
                             what="the run command's screenshot line")
            text = (out / "script.log").read_text()
            self.assertIn(LOADED, text, "the run command ended before its page loaded:\n" + text)
            self.assertTrue(Path(text.split(LOADED, 1)[1].splitlines()[0]).is_file())
        finally:
            # Ctrl+C reaches the script alone; it ends what it started and its namespace.
            if script.poll() is None:
                script.send_signal(signal.SIGINT)
            try:
                script.wait(30)
            except subprocess.TimeoutExpired:
                os.killpg(script.pid, signal.SIGKILL)
                script.wait(10)
                self.fail("the run command did not end within 30 s of Ctrl+C")
            log.close()
        namespaces = subprocess.run(["ip", "netns", "list"], capture_output=True, text=True).stdout
        self.assertNotIn("corvane-standin-%d" % script.pid, namespaces)
        requests = [json.loads(line) for line in (out / "exchange.jsonl").read_text().splitlines()]
        return [r["path"] for r in requests if r.get("kind") == "request"]

    def test_default_shows_the_trading_page(self):
        paths = self.run_command()
        self.assertIn("/terminal", paths)
        self.assertIn("/trade.js", paths)

    def test_test_page_option_opens_the_test_links(self):
        paths = self.run_command("--test-page")
        self.assertIn("/terminal", paths)
        self.assertNotIn("/trade.js", paths)


if __name__ == "__main__":
    unittest.main()
