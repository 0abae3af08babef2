"""The stand-in's trading page on the real engine (a canvas chart of 5,000 candles, a live bar
over a WebSocket from the API host, an order book redrawn ten times a second, under a strict
Content-Security-Policy), and the user's languages as the engine tells pages: valid BCP 47
tags under the harness's plain LANG=C.UTF-8, the user's own under a Persian locale made for
the test. The page reports over its WebSocket once a second ("trade-stats")."""

import os
import shutil
import subprocess
import tempfile
import unittest

import harness
import inspector
from e2e_case import SessionCase

TRADE_BG = "#0f1420"
CANDLE_COLOURS = ("#26a69a", "#ef5350")
WATCH_SECONDS = 20


def make_locale(name, source, charmap="UTF-8"):
    """A locale compiled with localedef into a private folder (for LOCPATH)."""
    folder = tempfile.mkdtemp(prefix="corvane-locale-")
    os.chmod(folder, 0o755)   # the Wayland lane's program runs as a test user
    subprocess.run(["localedef", "-i", source, "-f", charmap, folder + "/" + name],
                   check=True, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    return folder


class TradingPage(SessionCase):
    wayland = True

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
        # The stream went on, and a loaded machine may deliver late but never loses a tick: on
        # its one socket the page received every tick up to the last one's number.
        self.assertEqual(last["socketOpens"], 1)
        self.assertGreater(last["lastSeq"], drawn["lastSeq"])
        self.assertEqual(last["ticks"], last["lastSeq"])
        self.assertGreater(last["bookRenders"] - drawn["bookRenders"], 3 * elapsed)
        self.assertGreater(last["frames"] - drawn["frames"], 5 * elapsed)

        # What the X server shows: the page's background and candles of both colours.
        colours = s.colours(window)
        self.assertEqual(harness.dominant(colours), TRADE_BG, shot)
        for c in CANDLE_COLOURS:
            self.assertGreater(colours[c], 500, (c, shot))

        # The stream went over one WebSocket; the page's data came from the API host. Once
        # loaded the page makes no request of its own, so it opens no connection: its six
        # requests are all there were in those 20 s (the updater's check aside).
        opened = [e for e in s.log() if e["kind"] == "websocket" and e["event"] == "open"]
        self.assertEqual(len(opened), 1)
        page_requests = sorted(e["path"] for e in s.log() if e["kind"] == "request"
                               and not e["path"].startswith("/downloads/"))
        self.assertEqual(page_requests, ["/api/v1/market/candles", "/static/lightweight-charts.js",
                                         "/terminal", "/trade.css", "/trade.js", "/ws/market"])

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



class ConnectionReuse(SessionCase):
    wayland = True

    INSPECTOR = "127.0.0.1:9222"

    def test_gets_share_a_kept_alive_connection_and_the_log_counts_them(self):
        s = self.session()
        s.start_exchange()
        s.start_program(extra_env={"WEBKIT_INSPECTOR_HTTP_SERVER": self.INSPECTOR})
        s.wait_report("load", timeout=30, href=self.build.app_url, framed=False)
        page = inspector.connect(s, self.INSPECTOR, "/terminal")
        self.addCleanup(page.close)
        start = len(s.log())
        page.evaluate("(async () => { for (let i = 0; i < 20; i++)"
                      "  await (await fetch('/hold?seconds=0&n=' + i, {cache: 'no-store'})).text();"
                      "  return 1; })()", timeout=30)
        log = s.log()[start:]
        holds = [e for e in log if e["kind"] == "request" and e["path"] == "/hold"]
        self.assertEqual(len(holds), 20)
        # One after the other, so one kept-alive connection carries them (a second at most,
        # should the engine have opened one ahead).
        self.assertLessEqual(len({e["conn"] for e in holds}), 2)
        self.assertLessEqual(len([e for e in log if e["kind"] == "connection"]), 2)
        # Each request names its connection and its place there; a connection's end says how
        # many it carried.
        entries = s.log()
        places = {}
        for e in entries:
            if e["kind"] == "request":
                places.setdefault(e["conn"], []).append(e["nth"])
        for conn, nth in places.items():
            self.assertEqual(nth, list(range(1, len(nth) + 1)), conn)
        for e in entries:
            if e["kind"] == "connection-closed":
                self.assertEqual(e["requests"], len(places.get(e["id"], [])), e)


if __name__ == "__main__":
    unittest.main()
