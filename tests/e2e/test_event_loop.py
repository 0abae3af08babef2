"""The event loop never waits for another program, in the real engine: with a notification
server that owns the name and never answers, the windows, the bridge and later launches stay
responsive while the page's notifications are pending, a burst beyond the bound is refused at
once, and each pending one ends with a time-out error; with a download's file chooser open,
Quit from the tray and SIGTERM end the program at once, and nothing is written."""

import os
import re
import signal
import subprocess
import time

import harness
import page_eval
from e2e_case import SessionCase
from test_bridge import notifications, watch_notifications

SILENT = "corvane_silent_notifier"
TOO_MANY = "too many notifications waiting to be shown"
ACL = "Command %s not allowed by ACL"
WATCHER = "org.kde.StatusNotifierWatcher"


class SilentNotificationServer(SessionCase):
    wayland = True

    def setUp(self):
        self.s = self.session()
        # The name goes from the session's ordinary server to one that never answers.
        dunst = next(p for p in self.s.processes if p.name == "dunst")
        dunst.stop()
        self.s.processes.remove(dunst)
        log = self.s.dir / "silent-notifier.log"
        self.s.spawn("silent-notifier", [str(self.build.dir / SILENT)])
        harness.wait_for(lambda: log.exists() and "ready" in log.read_text(), 10,
                         what="the silent notification server")
        watch_notifications(self.s)
        self.window, self.page = self.start_terminal(self.s)
        self.wait_shows(self.s, self.window, "terminal")

    def second_launch(self):
        """A later launch hands over to the running program (on its event loop) and ends."""
        p = self.s.spawn("second-launch", [str(self.build.program)])
        try:
            code = p.wait(30)
        finally:
            p.stop()
            self.s.processes.remove(p)
        self.assertEqual(code, 0)

    def test_pending_notifications_freeze_nothing_and_a_burst_is_bounded(self):
        # 100 notifications at once, none answered by the server; meanwhile the page makes
        # calls the event loop answers itself (a refused command), one after another.
        burst = page_eval.start(self.s, self.page["id"], """
            const t0 = performance.now();
            const answers = window.__burst = [];
            for (let i = 0; i < 100; i++)
              window.__CORVANE_INVOKE__("notify", {title: "n" + i, body: ""})
                .then(() => answers.push({i, at: performance.now() - t0, ok: true}),
                      (e) => answers.push({i, at: performance.now() - t0, error: String(e)}));
            const pings = [];
            for (let k = 0; k < 20; k++) {
              const p0 = performance.now();
              await window.__CORVANE_INVOKE__("no_such_command", {}).catch(() => {});
              pings.push(performance.now() - p0);
              await new Promise((r) => setTimeout(r, 50));
            }
            return {pings, answers: answers.slice()};""")
        result = page_eval.result(self.s, burst)
        # Beyond the bound the page is told at once; the rest wait for the server: when all 20
        # calls had been answered, no pending notification had been (the loop's longest stall is
        # what bench/notify_stall.py measures).
        self.assertEqual(len(result["pings"]), 20)
        refused = [a for a in result["answers"] if a.get("error") == TOO_MANY]
        self.assertEqual(len(refused), 100 - 64, result["answers"])
        self.assertEqual(len(result["answers"]), len(refused), result["answers"])
        self.assertTrue(all(a["i"] >= 64 for a in refused), refused)

        # A later launch is answered while they are pending (not all of them have ended after
        # it; at most 8 are sent at once, each waiting up to its time limit), and the window still
        # draws.
        self.second_launch()
        ended = page_eval.evaluate(self.s, self.page["id"],
                                   "return window.__burst.filter((a) => a.i < 64).length;")
        self.assertLess(ended, 64)
        self.assertEqual(harness.shows(self.s, self.window), "terminal")

        # The pending ones end with the time limit's error, the first well before the bus's own
        # 25 s: the capabilities question and the call each have 5 s.
        late = page_eval.evaluate(self.s, self.page["id"], """
            for (;;) {
              const late = window.__burst.find((a) => a.i < 64);
              if (late) return late;
              await new Promise((r) => setTimeout(r, 100));
            }""", timeout=40)
        self.assertIn("Timeout", late.get("error", ""), late)
        self.assertLess(late["at"], 15000, late)
        # The server did receive them (the bus shows the calls).
        self.assertIn(("n0", ""), notifications(self.s))
        self.assertEqual(self.s.command(self.page["id"], "ping"), {"pong": True})


class ChooserAtTheEnd(SessionCase):
    """A download's file chooser is open when the program is told to end."""

    wayland = True

    def setUp(self):
        self.s = self.session()
        self.s.spawn("status-notifier-watcher", ["status-notifier-watcher"])
        harness.wait_for(lambda: "'%s'" % WATCHER in self.gdbus(
            "org.freedesktop.DBus", "/", "org.freedesktop.DBus.ListNames"), 10, what="the watcher")
        self.window, self.page = self.start_terminal(self.s)
        self.wait_shows(self.s, self.window, "terminal")

    def gdbus(self, dest, path, method, *args):
        r = subprocess.run(self.s.in_ns(["gdbus", "call", "--session", "--dest", dest,
                                         "--object-path", path, "--method", method, "--"]
                                        + list(args)),
                           env=self.s.base_env(), capture_output=True, text=True)
        return r.stdout if r.returncode == 0 else ""

    def tray_quit(self):
        item = "org.kde.StatusNotifierItem-%d-1" % self.s.program.pid
        layout = harness.wait_for(lambda: self.gdbus(item, "/MenuBar", "com.canonical.dbusmenu.GetLayout",
                                                     "0", "-1", "[]"), 20, what="the tray menu")
        quit_id = next(m.group(1) for m in re.finditer(r"<\((\d+), \{([^}]*)\}", layout)
                       if "'label': <'Quit'>" in m.group(2))
        self.gdbus(item, "/MenuBar", "com.canonical.dbusmenu.Event", quit_id, "clicked", "<0>", "0")

    def open_chooser(self):
        self.s.send(self.page["id"], "navigate", url="javascript:void((() => {"
                    "const a = document.createElement('a'); a.id = 'dl'; a.textContent = 'download';"
                    "a.href = '/attachment?name=never-saved.csv'; a.download = 'never-saved.csv';"
                    "a.style.cssText = 'position: fixed; top: 40px; left: 8px; font-size: 24px;';"
                    "document.body.appendChild(a); })())")
        time.sleep(0.5)
        self.s.click_element(self.window, self.page["id"], "dl")
        return harness.wait_for(lambda: next(iter(self.s.windows(title="Save file")), None),
                                15, interval=0.3, what="the file chooser")

    def assert_ended_writing_nothing(self, expected_code):
        # The chooser is open: a program running it in a loop of its own would not end at all
        # (the bound only ends the wait).
        code = self.s.program_exit(20)
        self.assertEqual(code, expected_code)
        self.assertEqual(self.s.windows(title="Save file"), [])
        self.assertEqual([p for p in self.s.dir.rglob("*") if "never-saved" in p.name], [])

    def test_quit_from_the_tray(self):
        self.open_chooser()
        self.tray_quit()
        self.assert_ended_writing_nothing(0)

    def test_sigterm(self):
        chooser = self.open_chooser()
        # The path typed into the chooser but not confirmed: nothing may be saved there.
        self.s.key(chooser, "ctrl+a")
        self.s.type_text(chooser, str(self.s.dir / "home" / "never-saved.csv"))
        os.kill(self.s.program.pid, signal.SIGTERM)
        self.assert_ended_writing_nothing(128 + signal.SIGTERM)
