"""What differs on Wayland, under headless sway as an unprivileged test user (the Wayland lane of
harness.py): raising the main window with the activation token of a later launch and without one,
the window-state file across an X11, a Wayland and again an X11 session (sizes and states round
trip, the X11 positions stay and are used), and the tray over StatusNotifierItem alone (no
XEmbed icon; without a watcher the program runs on with its window). These cases run in the
Wayland lane only; the X11 session of the window-state case is made inside it."""

import json
import subprocess
import time
import unittest

import harness
from e2e_case import SessionCase
import test_desktop

class WaylandOnly(SessionCase):
    wayland = True

    def setUp(self):
        if harness.session_kind() != "wayland":
            self.skipTest("the Wayland lane's own cases")

    def launch(self, s):
        """The program with a watcher on the bus; its main window and page once registered."""
        if not self.watcher_on_bus(s):
            self.start_watcher(s)
        return self.start(s)

    def later_launch(self, s, env=None, args=()):
        e = s.base_env()
        e.update(env or {})
        r = subprocess.run(s.in_ns([str(self.build.program)] + list(args)), env=e,
                           capture_output=True, text=True, timeout=30)
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertEqual(harness.criticals(r.stderr), [])

    # -- raising ---------------------------------------------------------------------------

    def test_a_later_launch_raises_the_main_window_with_its_token_only(self):
        s = self.session()
        main, page = self.launch(s)
        self.assertEqual(main["role"], "main")
        # A chart window opened by the page (no input reaches the program in this case: GTK's
        # own activation request, made with the last input's serial, is then refused, so only
        # a launcher's token can bring a window forward) has the focus.
        url = self.build.app_url + "?chart=front"
        s.command(page["id"], "navigate", url="javascript:void(__CORVANE_DESKTOP__.openChart(%s))"
                  % json.dumps(url))
        chart = harness.wait_for(lambda: next((w for w in s.windows() if w["role"] == "chart-1"),
                                              None), 20, what="chart-1")
        def chart_in_front():
            s.activate(chart)
            harness.wait_for(lambda: (s.focused() or {}).get("id") == chart["id"], 10,
                             what="chart-1 in front")

        # A token the compositor never gave (either variable) brings nothing forward.
        for variable, forged in (("XDG_ACTIVATION_TOKEN", "forged-1"),
                                 ("DESKTOP_STARTUP_ID", "forged-2_TIME0")):
            with self.subTest(forged=variable):
                chart_in_front()
                self.later_launch(s, {variable: forged})
                time.sleep(1.5)
                self.assertEqual(s.focused()["id"], chart["id"])

        # With the token a launcher got from the compositor (either variable): the main window
        # comes forward.
        for variable in ("XDG_ACTIVATION_TOKEN", "DESKTOP_STARTUP_ID"):
            with self.subTest(variable):
                chart_in_front()
                self.later_launch(s, {variable: s.activation_token()})
                harness.wait_for(lambda: (s.focused() or {}).get("id") == main["id"], 10,
                                 what="the main window focused")

        # Without a token the window is not brought forward.
        chart_in_front()
        self.later_launch(s)
        time.sleep(1.5)
        self.assertEqual(s.focused()["id"], chart["id"])

        # A hidden main window comes back shown and focused with a token.
        self.menu_click(s, "Hide")
        harness.wait_for(lambda: all(w["role"] != "main" for w in s.windows()), 10,
                         what="main hidden")
        self.later_launch(s, {"XDG_ACTIVATION_TOKEN": s.activation_token()})
        # (Shown again, it is a new window to the compositor.)
        harness.wait_for(lambda: (s.focused() or {}).get("role") == "main", 10,
                         what="the hidden main window back and focused")
        self.assertEqual(self.quit(s), 0)

    # -- window state ------------------------------------------------------------------------

    def test_window_state_from_x11_to_wayland_and_back(self):
        # X11: place main at 300,200 sized 1000x700 and quit: the file has the position.
        x11 = self.session(kind="x11")
        self.start_watcher(x11)
        main, _ = self.start(x11)
        x11.x(["xdotool", "windowmove", "--sync", str(main["id"]), "300", "200"])
        x11.x(["xdotool", "windowsize", "--sync", str(main["id"]), "1000", "700"])
        time.sleep(0.5)
        placed = self.main_window(x11)
        self.assertEqual(self.quit(x11), 0)
        written = self.saved(x11)["main"]
        self.assertEqual((written["x"], written["y"], written["width"], written["height"]),
                         (300, 200, 1000, 700))
        x11_file = self.state_text(x11)

        # Wayland: the same file. The saved size comes back; the compositor places the window
        # (and may move it: the program never knows). Resized, then maximised (sway maximises
        # a window by tiling it), quit: size and state are saved, the positions are the X11
        # session's.
        s = self.session()
        path = s.dir / test_desktop.STATE_FILE
        path.parent.mkdir(parents=True)
        path.parent.chmod(0o700)
        path.write_text(x11_file)
        main, _ = self.launch(s)
        self.assertEqual((main["width"], main["height"]), (1000, 700))
        s.con(main, "move position 40 30")
        s.con(main, "resize set width 1100 px height 750 px")
        harness.wait_for(lambda: (lambda w: (w["width"], w["height"]) == (1100, 750))(
            s.window_info(main["id"])), 10, what="the new size")
        time.sleep(0.5)
        s.con(main, "floating disable")
        harness.wait_for(lambda: s.window_info(main["id"])["width"] == 1920, 10,
                         what="maximised")
        time.sleep(0.5)
        self.assertEqual(self.quit(s), 0)
        positions = lambda state: {k: state[k] for k in ("x", "y", "prev_x", "prev_y")}
        states = self.saved(s)["main"]
        self.assertEqual({k: states[k] for k in ("width", "height", "maximized", "fullscreen")},
                         {"width": 1100, "height": 750, "maximized": True, "fullscreen": False})
        self.assertEqual(positions(states), positions(written))

        # Wayland again: the saved size; fullscreen, quit; then once more: fullscreen comes
        # back, and leaving it gives the normal size.
        main, _ = self.launch(s)
        s.con(main, "floating enable")   # sway does not maximise on a client's request
        s.con(main, "fullscreen enable")
        harness.wait_for(lambda: s.is_fullscreen(main), 10, what="fullscreen")
        time.sleep(0.5)
        self.assertEqual(self.quit(s), 0)
        states = self.saved(s)["main"]
        self.assertEqual({k: states[k] for k in ("width", "height", "fullscreen")},
                         {"width": 1100, "height": 750, "fullscreen": True})
        main, _ = self.launch(s)
        harness.wait_for(lambda: s.is_fullscreen(main), 10, what="restored fullscreen")
        s.con(main, "fullscreen disable")
        harness.wait_for(lambda: (lambda w: (w["width"], w["height"]) == (1100, 750))(
            s.window_info(main["id"])), 10, what="the normal size after fullscreen")
        time.sleep(0.5)
        self.assertEqual(self.quit(s), 0)
        self.assertEqual(positions(self.saved(s)["main"]), positions(written))
        wayland_file = self.state_text(s)

        # X11 again: the window goes back to the X11 position with the Wayland session's size.
        x11b = self.session(kind="x11")
        (x11b.dir / test_desktop.STATE_FILE).parent.mkdir(parents=True)
        (x11b.dir / test_desktop.STATE_FILE).write_text(wayland_file)
        self.start_watcher(x11b)
        main, _ = self.start(x11b)
        self.assertEqual((main["x"], main["y"], main["width"], main["height"]),
                         (placed["x"], placed["y"], 1100, 750))
        self.assertEqual(self.quit(x11b), 0)
        self.assertEqual({k: self.saved(x11b)["main"][k] for k in ("x", "y", "width", "height")},
                         {"x": 300, "y": 200, "width": 1100, "height": 750})

    # -- the tray ----------------------------------------------------------------------------

    def test_the_tray_is_the_status_notifier_item_alone(self):
        s = self.session()
        main, _ = self.launch(s)
        self.assertIn("'Corvane'", self.item_property(s, "Title"))
        self.assertEqual([l for _, l in self.menu_layout(s)],
                         ["Show Corvane", "Hide", "separator", "Quit"])
        self.menu_click(s, "Hide")
        harness.wait_for(lambda: s.windows() == [], 10, what="main hidden")
        self.gdbus(s, self.item_name(s), "/StatusNotifierItem",
                   "org.kde.StatusNotifierItem.Activate", "0", "0")
        harness.wait_for(lambda: [w["role"] for w in s.windows()] == ["main"], 10,
                         what="main shown again")
        # The watcher going away leaves no icon of another kind (no XEmbed on Wayland) and the
        # program running; a watcher coming back gets the item again.
        watcher = next(p for p in s.processes if p.name == "status-notifier-watcher")
        watcher.stop()
        s.processes.remove(watcher)
        harness.wait_for(lambda: not self.watcher_on_bus(s), 10, what="the watcher gone")
        time.sleep(1)
        self.assertTrue(s.program.alive())
        self.assertEqual([w["role"] for w in s.windows()], ["main"])
        self.start_watcher(s)
        self.wait_registered(s)
        self.assertEqual(self.quit(s), 0)

    def test_without_a_watcher_the_program_runs_with_its_window(self):
        s = self.session()
        s.start_exchange()
        s.start_program()
        main = s.wait_windows(1)[0]
        s.wait_report("load", timeout=30, href=self.build.app_url, framed=False)
        time.sleep(2)
        self.assertTrue(s.program.alive())
        self.assertEqual([w["role"] for w in s.windows()], ["main"])
        # Only the item is on the bus (nothing registered it); the window closes the program.
        self.assertIn(self.item_name(s), s.x(["gdbus", "call", "--session", "--dest",
                                                    "org.freedesktop.DBus", "--object-path", "/",
                                                    "--method", "org.freedesktop.DBus.ListNames"]))
        s.close_window(main)
        self.assertEqual(s.program_exit(15), 0)


# The tray, start and state-file helpers of the X11 module, used as they are (they speak to the
# session bus and the harness's window list, both of which either lane has).
for _name in ("gdbus", "item_name", "item_property", "wait_registered", "menu_layout",
              "menu_click", "main_window", "open_chart", "start", "quit", "state_text", "saved",
              "watcher_on_bus", "start_watcher"):
    setattr(WaylandOnly, _name, getattr(test_desktop.Desktop, _name))


if __name__ == "__main__":
    unittest.main()
