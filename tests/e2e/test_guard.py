"""The navigation guard in the real engine, driven by real clicks on the terminal page's links:
what loads in the window, what reaches the default handler (the recorder), what opens nothing,
and that the cross-origin frame inside the terminal page is left alone."""

import json
import time
import unittest

import harness
import page_eval
from e2e_case import SessionCase


class Guard(SessionCase):
    wayland = True

    def setUp(self):
        self.s = self.session()
        self.window, self.page = self.start_terminal(self.s)
        self.wait_shows(self.s, self.window, "terminal")

    def click(self, link):
        self.s.click_element(self.window, self.page["id"], link)

    def terminal_requests(self):
        return len(self.s.requests(self.build.app_host, "/terminal"))

    def test_refused_addresses_go_to_the_default_handler_or_nowhere_and_the_page_stays(self):
        app = self.build.app_host
        # (link, what the default handler receives, where a wrongful load would have landed)
        cases = [
            ("tel", None, None),
            ("data", None, None),
            ("blank-fragment", None, None),
            ("other-https", "https://%s/page" % harness.THIRDPARTY_HOST, "127.0.0.5:443"),
            ("app-8443", "https://%s:8443/terminal" % app, "127.0.0.2:8443"),
            ("app-http", "http://%s/terminal" % app, "127.0.0.2:80"),
            ("app-user", "https://user@%s/terminal" % app, None),
            ("mailto", "mailto:desk@%s?subject=hello" % self.build.site_domain, None),
        ]
        loads = len(self.s.reports("load", framed=False))
        terminal_gets = self.terminal_requests()
        expected = []
        for link, handed_over, landing in cases:
            with self.subTest(link=link):
                self.click(link)
                if handed_over:
                    expected.append([handed_over])
                    harness.wait_for(lambda: len(self.s.recorded()) >= len(expected), 10,
                                     what="the default handler for " + link)
                else:
                    time.sleep(1.5)
                # What opens nothing opened nothing, also not later on.
                self.assertEqual(self.s.recorded(), expected)
                # The window kept its page: the same page instance answers, none loaded anew.
                self.assertEqual(self.s.command(self.page["id"], "ping"), {"pong": True})
                self.assertEqual(len(self.s.reports("load", framed=False)), loads)
                self.assertEqual(self.terminal_requests(), terminal_gets)
                if landing:   # the engine may open a connection ahead; no request follows
                    self.assertEqual(self.s.requests_on(landing), [])
        self.assertEqual(harness.shows(self.s, self.window), "terminal")
        self.s.screenshot("after-refused", self.window)
        self.assertEqual(len(self.s.windows()), 1)

    def test_refused_link_clicks_leave_the_pages_requests_running(self):
        # A refused address must not stop what the page is loading: its live requests, and its
        # frame's, are still answered after every refused link was clicked.
        app = self.build.app_host
        frame = self.s.wait_report("load", framed=True)
        held = {instance: self.s.send(instance, "fetch", url="/hold?seconds=15",
                                      mode="same-origin")
                for instance in (self.page["id"], frame["id"])}
        harness.wait_for(lambda: len(self.s.requests(path="/hold")) == 2, 10,
                         what="the page's and the frame's held requests")
        loads = len(self.s.reports("load", framed=False))
        links = ["other-https", "app-8443", "app-http", "app-user", "mailto", "tel", "data",
                 "blank-fragment"]
        for link in links:
            self.click(link)
        expected = [["https://%s/page" % harness.THIRDPARTY_HOST],
                    ["https://%s:8443/terminal" % app], ["http://%s/terminal" % app],
                    ["https://user@%s/terminal" % app],
                    ["mailto:desk@%s?subject=hello" % self.build.site_domain]]
        harness.wait_for(lambda: len(self.s.recorded()) >= len(expected), 10,
                         what="the default handler")
        # Every click happened while both requests were still open.
        self.assertEqual([r for r in self.s.reports("done") if r.get("op") == "fetch"], [])
        for instance, seq in held.items():
            with self.subTest(instance=instance):
                done = self.s.wait_report("done", timeout=30, id=instance, seq=seq)
                self.assertEqual(done["result"], {"fetched": True, "status": 200, "body": "held"})
        # The agents' own long polls were never cut either.
        self.assertEqual(self.s.reports("poll-error"), [])
        self.assertEqual(sorted(self.s.recorded()), sorted(expected))
        self.assertEqual(self.s.command(self.page["id"], "ping"), {"pong": True})
        self.assertEqual(len(self.s.reports("load", framed=False)), loads)
        self.assertEqual(harness.shows(self.s, self.window), "terminal")
        self.assertEqual(len(self.s.windows()), 1)

    def test_site_hosts_load_in_the_window_and_about_blank_loads(self):
        for link, host in (("site-link", self.build.site_domain),
                           ("www-link", "www." + self.build.site_domain)):
            with self.subTest(link=link):
                before = len(self.s.reports("load", href=self.build.app_url, framed=False))
                self.click(link)
                site = self.s.wait_report("load", href="https://%s/welcome" % host, framed=False)
                self.wait_shows(self.s, self.window, "site")
                self.s.screenshot("site-" + host, self.window)
                # Back to the terminal from the site page: also allowed.
                self.s.send(site["id"], "navigate", url=self.build.app_url)
                self.page = self.s.wait_report("load", after=before, href=self.build.app_url,
                                               framed=False)
                self.wait_shows(self.s, self.window, "terminal")
        self.click("blank")
        self.s.wait_report("pagehide", id=self.page["id"])
        self.wait_shows(self.s, self.window, "blank")
        self.assertEqual(self.s.recorded(), [])
        self.assertEqual(len(self.s.windows()), 1)

    def test_a_link_the_early_check_leaves_to_the_guard_and_the_guard_allows_loads(self):
        # A password alone on the application host passes the guard but is not plainly allowed
        # for the page's early check, so the click reaches the window's guard, which allows
        # it, and the window loads it. (The agent cannot report from an address with
        # credentials, so the stand-in's log and the window's pixels tell.)
        gets = self.terminal_requests()
        self.click("app-password")
        harness.wait_for(lambda: [r for r in self.s.requests(self.build.app_host, "/terminal")
                                  if r["query"] == "password=1"], 20,
                         what="the window to load the address with a password")
        self.s.wait_report("pagehide", id=self.page["id"])
        self.wait_shows(self.s, self.window, "terminal")
        self.assertEqual(self.terminal_requests(), gets + 1)
        self.assertEqual(self.s.recorded(), [])
        self.assertEqual(len(self.s.windows()), 1)

    def test_cross_origin_frame_loads_inside_the_terminal_page(self):
        frame = self.s.wait_report("load", framed=True)
        self.assertEqual(frame["origin"], "https://" + self.build.api_host)
        self.assertEqual(frame["href"], "https://%s/frame" % self.build.api_host)
        self.assertEqual(frame["desktop"], "undefined")
        gets = self.s.requests(self.build.api_host, "/frame")
        self.assertEqual(len(gets), 1)
        self.assertEqual(gets[0]["headers"].get("Sec-Fetch-Dest"), "iframe")
        # The frame's load was not taken for the top document's: nothing went outside and the
        # window still shows the terminal page, whose own navigations the guard still refuses.
        time.sleep(1)
        self.assertEqual(self.s.recorded(), [])
        self.assertEqual(harness.shows(self.s, self.window), "terminal")
        self.click("other-https")
        harness.wait_for(lambda: self.s.recorded(), 10, what="the default handler")
        self.assertEqual(self.s.recorded(), [["https://%s/page" % harness.THIRDPARTY_HOST]])
        self.assertEqual(self.s.command(self.page["id"], "ping"), {"pong": True})
        # The frame navigating itself to a host off the exchange's sites is a frame's
        # navigation: the guard leaves it alone, so it reaches that host (whose certificate
        # the test build does not trust) and never the default handler.
        self.s.send(frame["id"], "navigate", url="https://%s/frame" % harness.THIRDPARTY_HOST)
        harness.wait_for(lambda: self.s.connections("127.0.0.5:443"), 10,
                         what="the frame's connection to the third-party host")
        time.sleep(1)
        self.assertEqual(len(self.s.recorded()), 1)
        self.s.screenshot("terminal-with-frame", self.window)


if __name__ == "__main__":
    unittest.main()


class FrameLaunches(SessionCase):
    """A refused navigation goes outside only when the user caused it, once per gesture: the
    third-party frame inside the terminal page tries mail and browser launches with and without
    a click."""
    wayland = True


    def setUp(self):
        self.s = self.session()
        self.window, self.page = self.start_terminal(self.s)
        self.wait_shows(self.s, self.window, "terminal")
        self.frame = self.s.wait_report("load", framed=True)
        self.mailto = "mailto:desk@%s?subject=frame" % self.build.site_domain
        self.outside = "https://%s/page" % harness.THIRDPARTY_HOST

    def run_in_frame(self, script):
        self.s.send(self.frame["id"], "navigate", url=page_eval.javascript_url(script))

    def click_in_frame(self, element_id):
        """A real click on an element of the frame: the frame's place in the page (inside its
        2-pixel border) plus the element's place in the frame."""
        f = self.s.command(self.page["id"], "rect", id="thirdparty-frame")
        e = self.s.command(self.frame["id"], "rect", id=element_id)
        self.s.click(self.window, f["x"] + 2 + e["x"] + e["w"] / 2, f["y"] + 2 + e["y"] + e["h"] / 2)

    def assert_page_stayed(self):
        self.assertEqual(self.s.command(self.page["id"], "ping"), {"pong": True})
        self.assertEqual(harness.shows(self.s, self.window), "terminal")

    def test_without_a_click_a_frame_opens_nothing(self):
        # mail by its own address, by a nested frame, and a loop on the top-level address
        self.run_in_frame("location.href = %s" % json.dumps(self.mailto))
        self.run_in_frame("const f = document.createElement('iframe'); f.src = %s; "
                          "document.body.appendChild(f)" % json.dumps(self.mailto))
        self.run_in_frame("const t = setInterval(() => { top.location.href = %s; }, 100); "
                          "setTimeout(() => clearInterval(t), 3000)" % json.dumps(self.outside))
        time.sleep(4)
        self.assertEqual(self.s.recorded(), [])
        self.assertEqual(self.s.requests_on("127.0.0.5:443"), [])
        self.assert_page_stayed()

    def test_one_click_in_a_frame_opens_exactly_one_address(self):
        self.s.command(self.frame["id"], "navigator", id="mail", url=self.mailto)
        self.click_in_frame("mail")
        self.s.wait_report("navigator-clicked", button="mail")
        harness.wait_for(self.s.recorded, 10, what="the mail program")
        # A click that starts a loop on the top-level address: one opening at most.
        self.s.command(self.frame["id"], "navigator", id="loop", url=self.outside, target="top",
                       repeat=True)
        self.click_in_frame("loop")
        self.s.wait_report("navigator-clicked", button="loop")
        time.sleep(3)
        recorded = self.s.recorded()
        self.assertEqual(recorded[0], [self.mailto])
        self.assertLessEqual(len(recorded), 2, recorded)
        self.assertTrue(all(r == [self.outside] for r in recorded[1:]), recorded)
        self.assertEqual(self.s.requests_on("127.0.0.5:443"), [])
        self.assert_page_stayed()

    def scripted_click(self, instance, script, in_frame):
        """One real click on a button of the page or frame whose click runs `script`."""
        self.s.command(instance, "scripted", id="burst", script=script)
        after = len(self.s.reports("scripted-clicked"))
        if in_frame:
            self.click_in_frame("burst")
        else:
            self.s.click_element(self.window, instance, "burst")
        clicked = harness.wait_for(lambda: self.s.reports("scripted-clicked")[after:], 10,
                                   what="the scripted click")
        self.assertIsNone(clicked[0]["error"])

    def test_one_click_buys_one_outside_opening_on_every_new_window_path(self):
        # After one real click, 20 tries of each kind: window.open, script-clicked links aimed at
        # a new window, and mail addresses in new windows; in the frame and in the page itself.
        # Each click hands exactly the first one over.
        mailto = "mailto:desk@%s?n=" % self.build.site_domain
        blank_link = ("const a = document.createElement('a'); a.href = %s + i; a.target = '_blank';"
                      " document.body.appendChild(a); a.click();")
        cases = [
            ("frame window.open", True, self.outside + "?open=", "window.open(%s + i);"),
            ("frame target=_blank", True, self.outside + "?blank=", blank_link),
            ("frame mailto", True, mailto, "window.open(%s + i);"),
            ("page window.open", False, self.outside + "?top=", "window.open(%s + i);"),
        ]
        expected = []
        for name, in_frame, base, body in cases:
            with self.subTest(name):
                script = "for (let i = 0; i < 20; i++) { %s }" % (body % json.dumps(base))
                self.scripted_click(self.frame["id"] if in_frame else self.page["id"], script,
                                    in_frame)
                expected.append([base + "0"])
                harness.wait_for(lambda: len(self.s.recorded()) >= len(expected), 10,
                                 what="the outside opening")
                time.sleep(2)
                self.assertEqual(self.s.recorded(), expected)
        self.assertEqual(self.s.requests_on("127.0.0.5:443"), [])
        self.assert_page_stayed()

    def test_one_click_buys_a_download_or_an_opening_not_both(self):
        # The page's click handler opens an outside address and clicks a download link (in
        # either order): the first to ask uses the gesture up.
        home = self.s.dir / "home"
        cases = [
            ("opening first", "window.open(%s); a.click();"),
            ("download first", "a.click(); window.open(%s);"),
        ]
        for n, (name, order) in enumerate(cases):
            with self.subTest(name):
                file_name = "both-%d.csv" % n
                script = ("const a = document.createElement('a'); a.href = '/attachment?name=%s';"
                          " a.download = %s; document.body.appendChild(a); " % (file_name, json.dumps(file_name))
                          + order % json.dumps(self.outside + "?both=%d" % n))
                before = len(self.s.recorded())
                self.scripted_click(self.page["id"], script, in_frame=False)
                time.sleep(4)
                opened = len(self.s.recorded()) - before
                choosers = self.s.windows(title="Save file")
                for chooser in choosers:   # the download asked: answered with Cancel
                    self.s.key(chooser, "Escape")
                self.assertEqual(opened + len(choosers), 1, (opened, choosers))
                harness.wait_for(lambda: not self.s.windows(title="Save file"), 10,
                                 what="the chooser to go")
                self.assertEqual([p for p in home.rglob("*") if file_name in p.name], [])
        self.assert_page_stayed()

    def test_about_srcdoc_at_the_top_level_is_refused(self):
        # The engine commits it at once; the window goes back to the terminal page.
        loads = len(self.s.reports("load", href=self.build.app_url, framed=False))
        self.s.send(self.page["id"], "navigate", url="about:srcdoc")
        harness.wait_for(lambda: len(self.s.reports("load", href=self.build.app_url, framed=False)) > loads,
                         15, what="the terminal page again")
        time.sleep(1)
        self.assertEqual(harness.shows(self.s, self.window), "terminal")
        self.assertEqual(self.s.recorded(), [])
