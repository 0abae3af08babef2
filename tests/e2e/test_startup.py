"""Start-up on the real engine: the main window on the terminal page, the reachability probe's
offline page (nothing listening, no name, two addresses), the window never waiting for the probe
(shown by holding the probe's name lookup until the window has drawn its page), and the offline
page's retry."""

import time
import unittest

import harness
import inspector
import name_server
from e2e_case import SessionCase

# The probe waits at most this long for one address.
PROBE_LIMIT = 5.0
INSPECTOR = "127.0.0.1:9222"
OFFLINE_TEXT = "Still offline. / هنوز اتصال برقرار نیست."


class StartUp(SessionCase):
    wayland = True

    def test_reachable_host_shows_the_terminal_in_the_main_window(self):
        s = self.session()
        window, page = self.start_terminal(s)
        self.assertEqual(window["title"], "Corvane")
        self.assertEqual(window["role"], "main")
        self.assertEqual((window["width"], window["height"]), (1280, 800))
        self.assertEqual((page["width"], page["height"]), (1280, 800))
        gets = [r for r in s.requests(self.build.app_host, "/terminal") if r["method"] == "GET"]
        self.assertEqual(len(gets), 1)
        self.assertEqual(gets[0]["headers"].get("Sec-Fetch-Dest"), "document")
        self.wait_shows(s, window, "terminal")
        s.screenshot("terminal", window)
        # The probe succeeded: the terminal stays, longer than the probe could take.
        self.assert_stays(s, window, "terminal", PROBE_LIMIT + 1)
        self.assertEqual(s.recorded(), [])

    def test_nothing_listening_brings_the_offline_page(self):
        s = self.session()
        s.start_program(extra_env={"WEBKIT_INSPECTOR_HTTP_SERVER": INSPECTOR})
        window = s.wait_windows(1)[0]
        self.wait_shows(s, window, "offline")
        s.screenshot("offline-page", window)
        s.screenshot("offline-screen")
        self.assertEqual(s.requests(), [])
        # Both languages, each in its own direction, as the engine lays them out.
        page = inspector.connect(s, INSPECTOR, "/index.html")
        self.addCleanup(page.close)
        blocks = page.evaluate(
            "Array.from(document.querySelectorAll('main.box > section')).map(function (e) {"
            "  return [e.lang, getComputedStyle(e).direction, e.querySelector('h1').textContent];"
            "})")
        self.assertEqual(blocks, [["en", "ltr", "Cannot reach Corvane"],
                                  ["fa", "rtl", "اتصال به کوروان برقرار نشد"]])

    def test_the_window_never_waits_for_the_probe_whose_failed_lookup_brings_the_offline_page(self):
        # The application host has no line in the hosts file: its name comes from the session's
        # name server, which answers the engine's lookups at once and holds those of the UI
        # process, where the probe runs, until the test lets them go.
        app = self.build.app_host
        s = self.session(hosts_map=self.hosts_map(app_host=None))
        names = name_server.NameServer(s, {app: ["127.0.0.2"]}, hold=lambda kind: kind == "ui")
        self.addCleanup(names.stop)
        s.start_exchange()
        s.start_program()
        window = s.wait_windows(1)[0]
        s.wait_report("load", timeout=30, href=self.build.app_url, framed=False)
        self.wait_shows(s, window, "terminal")
        # The window came, loaded its page and drew it while the probe still waited for the name.
        self.assertTrue(names.waiting(), names.queries())
        probe = names.queries(kind="ui", name=app)
        self.assertTrue(probe, names.queries())

        # No such name: the probe sends the window to the offline page, over the terminal page
        # that loaded meanwhile, from that one lookup (it asks no more).
        names.release(None)
        self.wait_shows(s, window, "offline")
        s.screenshot("offline-unresolvable", window)
        self.assertEqual(names.waiting(), [])
        self.assertEqual({q[3] for q in names.queries(kind="ui", name=app)}, {probe[0][3]})

    def test_first_address_refusing_and_second_accepting_keeps_the_terminal(self):
        # Nothing listens on 127.0.0.3; the exchange is on 127.0.0.2.
        s = self.session(hosts_map=self.hosts_map(app_host=["127.0.0.3", "127.0.0.2"]))
        order = [l.split()[0] for l in s.x(["getent", "ahosts", self.build.app_host]).splitlines()
                 if "STREAM" in l]
        self.assertEqual(order, ["127.0.0.3", "127.0.0.2"])
        s.start_exchange()
        s.start_program()
        window = s.wait_windows(1)[0]
        s.wait_report("load", timeout=30, href=self.build.app_url, framed=False)
        self.wait_shows(s, window, "terminal")
        self.assert_stays(s, window, "terminal", PROBE_LIMIT + 1)
        s.screenshot("terminal-second-address", window)


class OfflineRetry(SessionCase):
    wayland = True

    def retry(self, s, window):
        box = harness.wait_for(lambda: harness.bounding_box(s, window, harness.OFFLINE_ACCENT),
                               10, what="the retry button")
        x, y, w, h = box
        s.click(window, x + w / 2, y + h / 2)
        return box

    def status_ink(self, s, window, button):
        """Light pixels in the status line below the retry button: its text (the card and the
        page around it are dark)."""
        x, y, w, h = button
        c = s.region_colours(window, max(0, x - 150), y + h + 14, w + 300, 18)
        light = lambda colour: sum(int(colour[i:i + 2], 16) for i in (1, 3, 5)) > 240
        return sum(n for colour, n in c.items() if light(colour))

    def test_retry_fails_while_down_then_returns_to_the_terminal_for_good(self):
        s = self.session()
        s.start_program(extra_env={"WEBKIT_INSPECTOR_HTTP_SERVER": INSPECTOR})
        window = s.wait_windows(1)[0]
        self.wait_shows(s, window, "offline")
        button = harness.bounding_box(s, window, harness.OFFLINE_ACCENT)
        self.assertEqual(self.status_ink(s, window, button), 0)   # status starts empty
        page = inspector.connect(s, INSPECTOR, "/index.html")
        self.addCleanup(page.close)
        status = "document.getElementById('status').textContent"
        self.assertEqual(page.evaluate(status), "")

        # Down: a real click; the attempt fails, the button comes back and the status shows
        # the offline text, which stays.
        self.retry(s, window)
        harness.wait_for(lambda: page.evaluate(status) == OFFLINE_TEXT, 10,
                         what="the offline text")
        self.assertFalse(page.evaluate("document.getElementById('retry').disabled"))
        harness.wait_for(lambda: harness.bounding_box(s, window, harness.OFFLINE_ACCENT) == button,
                         10, what="the button enabled again")
        time.sleep(1)
        self.assertEqual(page.evaluate(status), OFFLINE_TEXT)
        self.assertEqual(harness.shows(s, window), "offline")
        self.assertGreater(self.status_ink(s, window, button), 50)
        s.screenshot("offline-still-offline", window)
        self.assertEqual(page.evaluate("location.href"), "corvane-asset://localhost/index.html")
        page.close()

        # Up: the retry reaches the root and the window goes to the terminal page.
        s.start_exchange()
        self.retry(s, window)
        terminal = s.wait_report("load", timeout=20, href=self.build.app_url, framed=False)
        roots = s.requests(self.build.app_host, "/")
        self.assertEqual(len(roots), 1)
        self.assertEqual(roots[0]["headers"].get("Sec-Fetch-Mode"), "no-cors")
        self.wait_shows(s, window, "terminal")
        s.screenshot("after-retry", window)

        # The offline page was replaced in the history: going back does not bring it again.
        s.send(terminal["id"], "back")
        time.sleep(3)
        self.assertNotEqual(harness.shows(s, window), "offline")
        after = inspector.connect(s, INSPECTOR, "")
        self.addCleanup(after.close)
        self.assertEqual(after.evaluate("location.href"), self.build.app_url)
        s.screenshot("after-back", window)

if __name__ == "__main__":
    unittest.main()
