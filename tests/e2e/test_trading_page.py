"""The stand-in's trading page on the real engine (a canvas chart of 5,000 candles, a live bar
over a WebSocket from the API host, an order book redrawn ten times a second, under a strict
Content-Security-Policy), and the user's languages as the engine tells pages: valid BCP 47
tags under the harness's plain LANG=C.UTF-8, the user's own under a Persian locale made for
the test. The page reports over its WebSocket once a second ("trade-stats")."""

import shutil
import subprocess
import tempfile
import unittest

import harness
from e2e_case import SessionCase

TRADE_BG = "#0f1420"
CANDLE_COLOURS = ("#26a69a", "#ef5350")
WATCH_SECONDS = 20


def make_locale(name, source, charmap="UTF-8"):
    """A locale compiled with localedef into a private folder (for LOCPATH)."""
    folder = tempfile.mkdtemp(prefix="corvane-locale-")
    subprocess.run(["localedef", "-i", source, "-f", charmap, folder + "/" + name],
                   check=True, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    return folder


class TradingPage(SessionCase):
    def start_trading(self, env=None):
        s = self.session()
        s.start_exchange(args=["--terminal-page", "trade"])
        s.start_program(extra_env=env)
        window = s.wait_windows(1)[0]
        first = s.wait_report("trade-stats", timeout=30, href=self.build.app_url)
        return s, window, first

    def stats(self, s):
        return [r for r in s.reports("trade-stats") if r.get("href") == self.build.app_url]

    def test_chart_draws_and_ticks_arrive_without_a_script_error_under_c_utf8(self):
        s, window, first = self.start_trading()
        self.assertEqual(first["language"], "en-US")
        self.assertEqual(first["languages"], ["en-US"])
        page = s.requests(self.build.app_host, "/terminal")[0]
        self.assertTrue(page["headers"].get("Accept-Language", "").startswith("en-US"),
                        page["headers"])

        # The page's own check of its chart canvas comes with the first stats after data.
        drawn = harness.wait_for(lambda: next((r for r in self.stats(s)
                                               if r["painted"] > 0 and r["ticks"] > 0), None),
                                 20, what="a painted chart and the first ticks")
        last = harness.wait_for(
            lambda: (lambda r: r if r["now"] - drawn["now"] >= 1000 * WATCH_SECONDS else None)(
                self.stats(s)[-1]), WATCH_SECONDS + 10, interval=0.5,
            what="%d s of the page's stats" % WATCH_SECONDS)
        shot = s.screenshot("trading-page", window)
        self.assertEqual((last["errors"], last["errorTexts"]), (0, []))
        self.assertGreaterEqual(last["bars"], 5000)
        self.assertGreater(last["painted"], 2000)
        self.assertGreaterEqual(last["paintChecks"], 2)
        elapsed = (last["now"] - drawn["now"]) / 1000.0
        # 20 ticks a second are sent; a loaded machine may deliver late, never lose them.
        self.assertGreater(last["ticks"] - drawn["ticks"], 10 * elapsed)
        self.assertEqual(last["socketOpens"], 1)
        self.assertGreater(last["bookRenders"] - drawn["bookRenders"], 3 * elapsed)
        self.assertGreater(last["frames"] - drawn["frames"], 5 * elapsed)

        # What the X server shows: the page's background and candles of both colours.
        colours = s.colours(window)
        self.assertEqual(harness.dominant(colours), TRADE_BG, shot)
        for c in CANDLE_COLOURS:
            self.assertGreater(colours[c], 500, (c, shot))

        # The stream went over one WebSocket; the page's data came from the API host.
        opened = [e for e in s.log() if e["kind"] == "websocket" and e["event"] == "open"]
        self.assertEqual(len(opened), 1)
        self.assertEqual(len(s.requests(self.build.api_host, "/api/v1/market/candles")), 1)

    def test_persian_locale_gives_pages_fa_ir(self):
        if shutil.which("localedef") is None:
            self.fail("localedef is missing (scripts/install-deps.sh test installs locales)")
        locpath = make_locale("fa_IR.UTF-8", "fa_IR")
        self.addCleanup(shutil.rmtree, locpath, True)
        s, _, first = self.start_trading({"LANG": "fa_IR.UTF-8", "LOCPATH": locpath})
        self.assertEqual(first["language"], "fa-IR")
        self.assertEqual(first["languages"], ["fa-IR"])
        page = s.requests(self.build.app_host, "/terminal")[0]
        self.assertTrue(page["headers"].get("Accept-Language", "").lower().startswith("fa-ir"),
                        page["headers"])


if __name__ == "__main__":
    unittest.main()
