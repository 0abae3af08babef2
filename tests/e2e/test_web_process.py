"""The program's web processes on the real engine. With a pool of one, the main window and its
chart windows are served by one web process, with every window's rules as they are (the chart
page is granted, a cross-origin frame inside a chart window is refused), and when that process
is killed the program goes on: every window loads its page again by itself, a second end soon
after leaves each window waiting until the user turns to it, and closing the main window still
ends the program with 0. With a pool of four, 1, 3 and 6 windows run in 1, 3 and 4 processes,
and killing one of them reloads only the windows it served while the others keep their pages."""

import json
import os
import signal
import time
import unittest

import bridge_calls
import harness
import procfs
from test_bridge import (BridgeCase, notifications, watch_notifications, web_windows,
                         window_with_role)


def web_processes(session):
    """The web processes below the program this session started (never anyone else's)."""
    return sorted(pid for pid, kind in procfs.processes(session.program.pid).items()
                  if kind == "web")


class SharedWebProcess(BridgeCase):
    wayland = True
    CHARTS = 4

    def start(self):
        """The program with a pool of one web process (as on a two-core machine)."""
        s = self.session()
        watch_notifications(s)
        s.start_exchange()
        s.start_program(extra_env={"CORVANE_WEB_PROCESSES": "1"})
        window = s.wait_windows(1)[0]
        page = s.wait_report("load", timeout=30, href=self.build.app_url, framed=False)
        self.wait_shows(s, window, "terminal")
        return s, window, page

    def chart_url(self, n):
        return self.build.app_url + "?chart=shared-%d" % n

    def open_charts(self, s, page, at_once=True):
        """Opens the chart windows from the main window's page, all at once or one after the
        other; their windows and page loads, in the addresses' order."""
        urls = [self.chart_url(n) for n in range(1, self.CHARTS + 1)]
        if at_once:
            labels = self.evaluate(s, page["id"], "return Promise.all(%s.map((u) => "
                                   "__CORVANE_DESKTOP__.openChart(u)));" % json.dumps(urls))
            self.assertEqual(sorted(labels), ["chart-%d" % n for n in range(1, self.CHARTS + 1)])
            # The calls run at once, so the numbers need not follow the addresses' order: the
            # windows are listed in the addresses' order, each by the label its own call
            # answered. (Which window is which chart is told reliably on X11 only: the Wayland
            # session tells roles by the order windows appear in, which windows opened at once
            # need not keep.)
            charts = [window_with_role(s, label) for label in labels]
        else:
            # Each window is there before the next is asked for, so the Wayland session's
            # roles are the program's labels too.
            charts = []
            for n, url in enumerate(urls, 1):
                self.assertEqual(self.evaluate(s, page["id"], "return await "
                                               "__CORVANE_DESKTOP__.openChart(%s);"
                                               % json.dumps(url)), "chart-%d" % n)
                charts.append(window_with_role(s, "chart-%d" % n))
        pages = [s.wait_report("load", timeout=30, href=self.chart_url(n), framed=False)
                 for n in range(1, self.CHARTS + 1)]
        self.assertEqual(len(web_windows(s)), self.CHARTS + 1)
        return charts, pages

    def shows_terminal(self, s, window):
        """Brings the window to the front (the chart windows open over each other) and waits
        until it shows the terminal page."""
        s.activate(window)
        self.wait_shows(s, s.window_info(window["id"]), "terminal")

    def loads(self, s, href):
        return len(s.reports("load", href=href, framed=False))

    def test_one_web_process_serves_the_main_and_four_chart_windows_with_their_rules(self):
        s, window, page = self.start()
        charts, chart_pages = self.open_charts(s, page)
        for w in [window] + charts:
            self.shows_terminal(s, w)
        self.assertEqual(len(web_processes(s)), 1, web_processes(s))
        s.screenshot("five-windows")

        # The chart page is granted: a notification from the last chart window arrives.
        chart_page = chart_pages[-1]
        self.assertEqual(self.evaluate(s, chart_page["id"],
                                       'return __CORVANE_DESKTOP__.notify("chart", "granted");'), None)
        harness.wait_for(lambda: notifications(s), 10, what="the chart's notification")
        self.assertEqual(notifications(s), [("chart", "granted")])

        # A cross-origin frame the chart page adds speaks for its own origin only, whatever
        # way it calls.
        frame_url = "https://%s/frame?in=chart" % self.build.api_host
        self.evaluate(s, chart_page["id"], """
            const f = document.createElement("iframe");
            f.src = %s;
            document.body.appendChild(f);""" % json.dumps(frame_url))
        frame = s.wait_report("load", href=frame_url, framed=True)
        self.assertEqual(frame["desktop"], "undefined")
        calls = bridge_calls.every_way(self.build.app_host)
        self.assertEqual(self.evaluate(s, frame["id"], calls), bridge_calls.REFUSED)
        time.sleep(1)
        self.assertEqual(notifications(s), [("chart", "granted")])
        self.assertEqual(len(web_windows(s)), self.CHARTS + 1)
        self.assertEqual(len(web_processes(s)), 1)

    def test_killing_the_web_process_leaves_every_window_recoverable(self):
        s, window, page = self.start()
        # Which chart window the user turns to below must be known: opened one at a time.
        charts, chart_pages = self.open_charts(s, page, at_once=False)
        hrefs = [self.build.app_url] + [self.chart_url(n) for n in range(1, self.CHARTS + 1)]
        windows = [window] + charts

        # Killed: every window loads its page again by itself, in one new web process.
        (pid,) = web_processes(s)
        before = {h: self.loads(s, h) for h in hrefs}
        os.kill(pid, signal.SIGKILL)
        again = {h: s.wait_report("load", timeout=30, after=before[h], href=h, framed=False)
                 for h in hrefs}
        self.assertTrue(s.program.alive())
        for w in windows:
            self.shows_terminal(s, w)
        self.assertEqual(len(web_windows(s)), self.CHARTS + 1)
        (second,) = harness.wait_for(lambda: (lambda p: p if len(p) == 1 else None)(
            web_processes(s)), 10, what="one web process")
        self.assertNotEqual(second, pid)
        self.assertEqual(s.command(again[hrefs[0]]["id"], "ping"), {"pong": True})
        self.assertEqual(self.evaluate(s, again[hrefs[-1]]["id"],
                                       'return __CORVANE_DESKTOP__.notify("after", "crash");'), None)
        harness.wait_for(lambda: notifications(s), 10, what="the notification after the crash")
        s.screenshot("recovered")

        # Killed again soon after: no window restarts it by itself; each waits for the user.
        before = {h: self.loads(s, h) for h in hrefs}
        os.kill(second, signal.SIGKILL)
        time.sleep(3)
        self.assertTrue(s.program.alive())
        self.assertEqual({h: self.loads(s, h) for h in hrefs}, before)
        self.assertEqual(web_processes(s), [])
        s.screenshot("waiting")
        # The user turning to a window brings its page back: a chart window brought to the
        # front and clicked, a key in the main window; the others keep waiting.
        s.activate(charts[0])
        time.sleep(0.5)
        s.click(s.window_info(charts[0]["id"]), 640, 400)
        s.wait_report("load", timeout=30, after=before[hrefs[1]], href=hrefs[1], framed=False)
        s.key(s.window_info(window["id"]), "space")
        s.wait_report("load", timeout=30, after=before[hrefs[0]], href=hrefs[0], framed=False)
        self.shows_terminal(s, charts[0])
        self.assertEqual(len(web_processes(s)), 1)
        self.assertEqual([self.loads(s, h) for h in hrefs[2:]], [before[h] for h in hrefs[2:]])

        s.close_window(window)
        self.assertEqual(s.program_exit(timeout=15), 0)
        self.assertEqual(s.windows(), [])


class PooledWebProcesses(BridgeCase):
    POOL = 4

    def chart_url(self, n):
        return self.build.app_url + "?chart=pool-%d" % n

    def processes_become(self, s, count):
        """Waits until the program has `count` web processes, and that it stays so."""
        harness.wait_for(lambda: len(web_processes(s)) == count, 20,
                         what="%d web processes (now %s)" % (count, web_processes(s)))
        time.sleep(1)
        self.assertEqual(len(web_processes(s)), count, web_processes(s))
        return web_processes(s)

    def test_windows_share_a_pool_and_a_crash_reloads_only_its_process_windows(self):
        s = self.session()
        s.start_exchange()
        s.start_program(extra_env={"CORVANE_WEB_PROCESSES": str(self.POOL)})
        window = s.wait_windows(1)[0]
        main_page = s.wait_report("load", timeout=30, href=self.build.app_url, framed=False)
        self.wait_shows(s, window, "terminal")
        self.processes_become(s, 1)

        # One chart window at a time, so that they are made in this order: main, chart-1, ...
        hrefs = [self.build.app_url]
        pages = {self.build.app_url: main_page}
        for n in range(1, 6):
            label = self.evaluate(s, main_page["id"], "return __CORVANE_DESKTOP__.openChart(%s);"
                                  % json.dumps(self.chart_url(n)))
            self.assertEqual(label, "chart-%d" % n)
            hrefs.append(self.chart_url(n))
            pages[hrefs[-1]] = s.wait_report("load", timeout=30, href=hrefs[-1], framed=False)
            if len(hrefs) == 3:
                self.processes_become(s, 3)
        pids = self.processes_become(s, self.POOL)
        self.assertEqual(len(web_windows(s)), 6)
        s.screenshot("six-windows")

        # The pool's processes, in the windows' order: main, chart-1, chart-2, chart-3, then
        # chart-4 and chart-5 join the first two.
        groups = [{hrefs[0], hrefs[4]}, {hrefs[1], hrefs[5]}, {hrefs[2]}, {hrefs[3]}]
        loads = lambda: {h: len(s.reports("load", href=h, framed=False)) for h in hrefs}
        before = loads()
        # The oldest process (the main window's, normally), killed by its pid.
        os.kill(pids[0], signal.SIGKILL)
        reloaded_now = lambda: {h for h, n in loads().items() if n > before[h]}
        # The windows of that process reload one after the other (on a loaded machine seconds
        # apart): wait until the reloaded windows are one whole process's, then see that no
        # other window follows.
        harness.wait_for(lambda: reloaded_now() in groups, 30,
                         what="one process's windows to load their pages again (now %s)"
                         % sorted(reloaded_now()))
        time.sleep(3)
        reloaded = reloaded_now()
        self.assertIn(reloaded, groups, sorted(reloaded))
        self.assertTrue(s.program.alive())
        after = self.processes_become(s, self.POOL)
        self.assertEqual(set(pids) - set(after), {pids[0]})   # the other three run on

        # The other windows keep the very documents they had: they answer from the same page.
        for h in hrefs:
            if h in reloaded:
                again = s.wait_report("load", timeout=30, after=before[h], href=h, framed=False)
                self.assertEqual(self.evaluate(s, again["id"], "return location.href;"), h)
            else:
                self.assertEqual(self.evaluate(s, pages[h]["id"], "return location.href;"), h)
        self.assertEqual({h: n for h, n in loads().items() if h not in reloaded},
                         {h: before[h] for h in hrefs if h not in reloaded})
        s.screenshot("after-crash")
        s.close_window(window)
        self.assertEqual(s.program_exit(timeout=15), 0)


if __name__ == "__main__":
    unittest.main()
