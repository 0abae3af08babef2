"""New-window requests and the end of the program on the real engine: window.open on an app
page becomes the chart window "chart-1" (an X window of its own, no engine pop-up) with the
same guard, on a site host it goes to the default handler, and closing the main window while a
chart window is open ends the program with exit code 0."""

import time
import unittest

import harness
from e2e_case import SessionCase


class NewWindows(SessionCase):
    def setUp(self):
        self.s = self.session()
        self.window, self.page = self.start_terminal(self.s)

    def test_window_open_on_an_app_page_gives_chart_1_with_the_same_guard(self):
        chart_url = self.build.app_url + "?chart=1"
        answer = self.s.command(self.page["id"], "open", url=chart_url)
        self.assertEqual(answer, {"opened": False})   # the engine's own window was refused
        chart_page = self.s.wait_report("load", href=chart_url, framed=False)
        windows = self.s.wait_windows(2)
        time.sleep(1.5)
        windows = self.s.windows()
        self.assertEqual(len(windows), 2, windows)
        chart = [w for w in windows if w["id"] != self.window["id"]][0]
        self.assertEqual(chart["title"], "Corvane")
        self.assertEqual(chart["role"], "chart-1")
        self.assertEqual((chart["width"], chart["height"]), (1280, 800))
        self.assertEqual((chart_page["width"], chart_page["height"]), (1280, 800))
        self.wait_shows(self.s, chart, "terminal")
        self.s.screenshot("chart-1", chart)
        self.s.screenshot("main-and-chart")

        # The chart window's guard: another https host goes to the default handler and the
        # chart page stays.
        self.s.send(chart_page["id"], "navigate", url="https://%s/page" % harness.THIRDPARTY_HOST)
        harness.wait_for(self.s.recorded, 10, what="the default handler")
        self.assertEqual(self.s.recorded(), [["https://%s/page" % harness.THIRDPARTY_HOST]])
        self.assertEqual(self.s.command(chart_page["id"], "ping"), {"pong": True})
        self.assertEqual(self.s.requests_on("127.0.0.5:443"), [])
        self.assertEqual(len(self.s.windows()), 2)

    def test_window_open_on_a_site_host_goes_to_the_default_handler(self):
        site_url = "https://%s/welcome" % self.build.site_domain
        answer = self.s.command(self.page["id"], "open", url=site_url)
        self.assertEqual(answer, {"opened": False})
        harness.wait_for(self.s.recorded, 10, what="the default handler")
        time.sleep(1)
        self.assertEqual(self.s.recorded(), [[site_url]])
        self.assertEqual(self.s.requests(self.build.site_domain), [])
        self.assertEqual(len(self.s.windows()), 1)

    def test_closing_the_main_window_with_a_chart_open_exits_with_0(self):
        chart_url = self.build.app_url + "?chart=close"
        self.s.command(self.page["id"], "open", url=chart_url)
        self.s.wait_report("load", href=chart_url, framed=False)
        self.s.wait_windows(2)
        self.s.close_window(self.window)
        self.assertEqual(self.s.program_exit(timeout=15), 0)
        self.assertEqual(self.s.windows(), [])


if __name__ == "__main__":
    unittest.main()
