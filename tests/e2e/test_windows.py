"""New-window requests and the end of the program on the real engine: window.open from a click
on an app page becomes the chart window "chart-1" (an X window of its own, no engine pop-up)
with the same guard, on a site host it goes to the default handler, a window.open without a
click (the page's or its third-party frame's) opens nothing, and closing the main window while
a chart window is open ends the program with exit code 0."""

import time
import unittest

import harness
from e2e_case import SessionCase


class NewWindows(SessionCase):
    wayland = True

    def setUp(self):
        self.s = self.session()
        self.window, self.page = self.start_terminal(self.s)

    def open_by_click(self, url):
        """window.open(url) from a real click on a button the page adds; the click's report."""
        self.s.command(self.page["id"], "opener", id="opener", url=url)
        self.s.click_element(self.window, self.page["id"], "opener")
        return self.s.wait_report("opener-clicked", url=url)

    def test_window_open_on_an_app_page_gives_chart_1_with_the_same_guard(self):
        chart_url = self.build.app_url + "?chart=1"
        clicked = self.open_by_click(chart_url)
        self.assertFalse(clicked["opened"])   # the engine's own window was refused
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

        # The chart window's guard: a click on a link to another https host goes to the
        # default handler and the chart page stays.
        self.s.click_element(chart, chart_page["id"], "other-https")
        harness.wait_for(self.s.recorded, 10, what="the default handler")
        self.assertEqual(self.s.recorded(), [["https://%s/page" % harness.THIRDPARTY_HOST]])
        self.assertEqual(self.s.command(chart_page["id"], "ping"), {"pong": True})
        self.assertEqual(self.s.requests_on("127.0.0.5:443"), [])
        self.assertEqual(len(self.s.windows()), 2)

    def test_window_open_on_a_site_host_goes_to_the_default_handler(self):
        site_url = "https://%s/welcome" % self.build.site_domain
        self.assertFalse(self.open_by_click(site_url)["opened"])
        harness.wait_for(self.s.recorded, 10, what="the default handler")
        time.sleep(1)
        self.assertEqual(self.s.recorded(), [[site_url]])
        self.assertEqual(self.s.requests(self.build.site_domain), [])
        self.assertEqual(len(self.s.windows()), 1)

    def test_window_open_without_a_click_opens_nothing(self):
        # Neither the page nor its third-party frame can open a chart window or hand an
        # address to the default handler from a script alone.
        frame = self.s.wait_report("load", framed=True)
        site_url = "https://%s/welcome" % self.build.site_domain
        for instance in (self.page["id"], frame["id"]):
            for url in (self.build.app_url + "?chart=scripted", site_url,
                        "https://%s/page" % harness.THIRDPARTY_HOST):
                with self.subTest(framed=instance == frame["id"], url=url):
                    self.assertEqual(self.s.command(instance, "open", url=url), {"opened": False})
        time.sleep(2)
        self.assertEqual(self.s.recorded(), [])
        self.assertEqual(self.s.reports("load", href=self.build.app_url + "?chart=scripted"), [])
        self.assertEqual(len(self.s.windows()), 1)
        self.assertEqual(self.s.command(self.page["id"], "ping"), {"pong": True})

    def test_closing_the_main_window_with_a_chart_open_exits_with_0(self):
        chart_url = self.build.app_url + "?chart=close"
        self.open_by_click(chart_url)
        self.s.wait_report("load", href=chart_url, framed=False)
        self.s.wait_windows(2)
        self.s.close_window(self.window)
        self.assertEqual(self.s.program_exit(timeout=15), 0)
        self.assertEqual(self.s.windows(), [])


if __name__ == "__main__":
    unittest.main()
