"""The tray and the window-state file on the real engine, under Xvfb with openbox and a private
session bus: the StatusNotifierItem registered with a watcher (its properties, its dbusmenu
layout, Activate, Hide and Quit), the XEmbed icon in trayer while no watcher is on the bus
(left click reveals, right click opens the menu, Quit from it) and without a session bus, and
window placement across real restarts: moved and resized, maximised, fullscreen, hidden, chart-1
by label, a saved position off every monitor, a corrupt file, a FIFO, a link to /dev/zero and
100,000 labels in its place; and the faults (killed while saving, a full disk, a missing and a
read-only configuration folder). The cases that do not depend on X11 run under sway too."""

import json
import os
import re
import signal
import subprocess
import time
import unittest

import harness
import procfs
from e2e_case import SessionCase, x11_only

WATCHER = "org.kde.StatusNotifierWatcher"
# A session client that asks the item for all its properties COUNT times at once (every call
# sent before the first answer is read) and waits for every answer; prints how many were
# answered, refused as too many at once, and failed otherwise (with the first such failure).
GET_ALL_BURST = r"""
import sys
from gi.repository import Gio, GLib
name, count = sys.argv[1], int(sys.argv[2])
bus = Gio.bus_get_sync(Gio.BusType.SESSION, None)
loop = GLib.MainLoop()
left, answered, refused, failures = [count], [0], [0], []
def done(conn, result, _):
    try:
        conn.call_finish(result)
        answered[0] += 1
    except GLib.Error as e:
        if "LimitsExceeded" in e.message:
            refused[0] += 1
        else:
            failures.append(e.message)
    left[0] -= 1
    if not left[0]:
        loop.quit()
for _ in range(count):
    bus.call(name, "/StatusNotifierItem", "org.freedesktop.DBus.Properties", "GetAll",
             GLib.Variant("(s)", ("org.kde.StatusNotifierItem",)), None,
             Gio.DBusCallFlags.NONE, 120000, None, done, None)
GLib.timeout_add_seconds(150, loop.quit)
loop.run()
print(answered[0], refused[0], len(failures), failures[:1])
"""
STATE_FILE = "config/com.corvane.desktop/.window-state.json"


class Desktop(SessionCase):
    wayland = True
    # -- helpers -------------------------------------------------------------------------

    def gdbus(self, s, dest, path, method, *args):
        r = subprocess.run(s.in_ns(["gdbus", "call", "--session", "--dest", dest, "--object-path",
                                    path, "--method", method, "--"] + list(args)),
                           env=s.base_env(), capture_output=True, text=True)
        if r.returncode != 0:
            raise RuntimeError("%s: %s" % (method, r.stderr.strip()))
        return r.stdout

    def item_name(self, s):
        return "org.kde.StatusNotifierItem-%d-1" % s.program.pid

    def item_property(self, s, name):
        return self.gdbus(s, self.item_name(s), "/StatusNotifierItem",
                          "org.freedesktop.DBus.Properties.Get", "org.kde.StatusNotifierItem", name)

    def wait_registered(self, s):
        def registered():
            try:
                out = self.gdbus(s, WATCHER, "/StatusNotifierWatcher",
                                 "org.freedesktop.DBus.Properties.Get", WATCHER,
                                 "RegisteredStatusNotifierItems")
            except RuntimeError:
                return False
            return self.item_name(s) in out
        harness.wait_for(registered, 20, what="the item registered with the watcher")

    def menu_layout(self, s):
        """The dbusmenu's entries as (id, label or 'separator')."""
        out = self.gdbus(s, self.item_name(s), "/MenuBar", "com.canonical.dbusmenu.GetLayout",
                         "0", "-1", "[]")
        entries = []
        for m in re.finditer(r"<\((\d+), \{([^}]*)\}, @av \[\]\)>", out):
            props = m.group(2)
            label = re.search(r"'label': <'([^']*)'>", props)
            entries.append((int(m.group(1)), "separator" if "'separator'" in props
                            else label.group(1) if label else None))
        return entries

    def menu_click(self, s, label):
        item = next(i for i, l in self.menu_layout(s) if l == label)
        self.gdbus(s, self.item_name(s), "/MenuBar", "com.canonical.dbusmenu.Event",
                   str(item), "clicked", "<0>", "0")

    def main_window(self, s, timeout=20):
        return harness.wait_for(lambda: next((w for w in s.windows() if w["role"] == "main"), None),
                                timeout, interval=0.2, what="the main window")

    def net_state(self, s, window):
        return s.x(["xprop", "-id", str(window["id"]), "_NET_WM_STATE"], check=False)

    def mapped(self, s, wid):
        return "IsViewable" in s.x(["xwininfo", "-id", str(wid)], check=False)

    def open_chart(self, s, page, query):
        url = self.build.app_url + "?chart=" + query
        s.command(page["id"], "opener", id="opener", url=url)
        s.click_element(self.main_window(s), page["id"], "opener")
        s.wait_report("load", href=url, framed=False)
        return url

    def start(self, s, watcher=True):
        """The program (and the exchange the first time); returns the main window and its page."""
        if s.exchange is None:
            s.start_exchange()
        after = len(s.reports("load", href=self.build.app_url, framed=False))
        s.start_program()
        page = s.wait_report("load", timeout=30, href=self.build.app_url, framed=False,
                             after=after)
        if watcher:
            self.wait_registered(s)
        time.sleep(0.5)   # the window manager's placement settles
        return self.main_window(s), page

    def change_window(self, s, window, x, y):
        """Changes what the store saves of the window, as the user would: its place on X11, its
        size on Wayland (where no place is saved); returns what the saved entry then holds."""
        if s.kind == "wayland":
            width, height = 900 + x, 600 + y
            s.con(window, "resize set width %d px height %d px" % (width, height))
            harness.wait_for(lambda: s.window_info(window["id"])["width"] == width, 10,
                             what="the window at its new size")
            return '"width": %d' % width
        s.x(["xdotool", "windowmove", "--sync", str(window["id"]), str(x), str(y)])
        return '"x": %d' % x

    def quit(self, s):
        self.menu_click(s, "Quit")
        return s.program_exit(15)

    def state_text(self, s):
        return (s.dir / STATE_FILE).read_text()

    def saved(self, s):
        text = self.state_text(s)
        states = json.loads(text)
        # The exact form: two-space indent, ": ", the fields in their order, no final line feed.
        self.assertEqual(text, json.dumps(states, indent=2))
        for label, state in states.items():
            self.assertEqual(list(state), ["width", "height", "x", "y", "prev_x", "prev_y",
                                           "maximized", "visible", "decorated", "fullscreen"],
                             label)
        return states

    def watcher_on_bus(self, s):
        return "'%s'" % WATCHER in s.x(["gdbus", "call", "--session", "--dest",
                                         "org.freedesktop.DBus", "--object-path", "/",
                                         "--method", "org.freedesktop.DBus.ListNames"],
                                        check=False)

    def start_watcher(self, s):
        s.spawn("status-notifier-watcher", ["status-notifier-watcher"])
        harness.wait_for(lambda: self.watcher_on_bus(s), 10, what="the watcher")

    def session_with_watcher(self):
        s = self.session()
        self.start_watcher(s)
        return s

    # -- the StatusNotifierItem ----------------------------------------------------------

    @x11_only("it moves and minimises the window with xdotool (the Wayland lane's tray case is "
              "test_wayland's)")
    def test_status_notifier_item(self):
        s = self.session_with_watcher()
        main, page = self.start(s)
        s.x(["xdotool", "windowmove", "--sync", str(main["id"]), "260", "150"])
        time.sleep(0.3)
        main = self.main_window(s)
        self.assertIn("'Corvane'", self.item_property(s, "Title"))
        self.assertRegex(self.item_property(s, "ToolTip"), r"\('', @a\(iiay\) \[\], 'Corvane', ''\)")
        self.assertIn("'main'", self.item_property(s, "Id"))
        self.assertIn("objectpath '/MenuBar'", self.item_property(s, "Menu"))
        self.assertIn("false", self.item_property(s, "ItemIsMenu"))
        pixmaps = self.item_property(s, "IconPixmap")
        self.assertIn("(32, 32, ", pixmaps)
        self.assertEqual([l for _, l in self.menu_layout(s)],
                         ["Show Corvane", "Hide", "separator", "Quit"])

        # Hide hides the main window only; Activate brings a hidden, minimised one back.
        self.open_chart(s, page, "one")
        self.open_chart(s, page, "two")
        charts = harness.wait_for(lambda: (lambda c: c if len(c) == 2 else None)(
            [w for w in s.windows() if (w["role"] or "").startswith("chart-")]), 20, what="2 charts")
        s.x(["xdotool", "windowminimize", "--sync", str(main["id"])])
        self.menu_click(s, "Hide")
        harness.wait_for(lambda: not self.mapped(s, main["id"]), 10, what="main hidden")
        self.assertTrue(all(self.mapped(s, c["id"]) for c in charts))
        self.gdbus(s, self.item_name(s), "/StatusNotifierItem", "org.kde.StatusNotifierItem.Activate",
                   "0", "0")
        harness.wait_for(lambda: self.mapped(s, main["id"]), 10, what="main shown again")
        self.assertNotIn("_NET_WM_STATE_HIDDEN", self.net_state(s, main))
        # Where it was before, not where the window manager puts a new window.
        at = lambda w: (w["x"], w["y"], w["width"], w["height"])
        harness.wait_for(lambda: at(s.window_info(main["id"])) == at(main), 10,
                         what="main back at its place")
        s.screenshot("revealed")
        # A watcher that goes away and comes back gets the item again.
        watcher = next(p for p in s.processes if p.name == "status-notifier-watcher")
        watcher.stop()
        s.processes.remove(watcher)
        harness.wait_for(lambda: not self.watcher_on_bus(s), 10, what="the watcher gone")
        time.sleep(1)   # the XEmbed icon is back meanwhile (no tray host here to show it)
        self.start_watcher(s)
        self.wait_registered(s)
        # Quit with two chart windows open: every window and the process end, with 0.
        self.assertEqual(self.quit(s), 0)
        self.assertEqual(s.windows(), [])

    def test_many_property_answers_leave_no_memory_behind(self):
        # Any session client may ask for the item's properties as often as it likes: 3,000
        # calls at once are each answered (or refused as too many at once: a host asks for a
        # few) and cost the program no lasting memory. The client's figures and the program's
        # memory before and after are printed.
        s = self.session_with_watcher()
        self.start(s)

        def burst(count):
            out = s.x([harness.PYTHON, "-c", GET_ALL_BURST, self.item_name(s), str(count)])
            answered, refused, failed = (int(n) for n in out.split()[:3])
            self.assertEqual((answered + refused, failed), (count, 0), out)
            self.assertGreaterEqual(answered, min(count, 1024), out)
            return out.strip()

        def memory():
            rollup = procfs.rollup(s.program.pid)
            return {k: rollup[k] // 1024 for k in ("Rss", "Pss")}

        burst(100)   # what the first answers allocate once
        time.sleep(1)
        before = memory()
        figures = burst(3000)
        time.sleep(2)
        after = memory()
        print("\n  3,000 GetAll at once: answered, refused, failed: %s; program memory: RSS %d -> "
              "%d MiB, PSS %d -> %d MiB" % (figures, before["Rss"], after["Rss"], before["Pss"],
                                          after["Pss"]))
        self.assertLess(after["Rss"] - before["Rss"], 64, (before, after))
        # The item still answers as before.
        self.assertIn("(32, 32, ", self.item_property(s, "IconPixmap"))

    # -- the XEmbed icon -------------------------------------------------------------------

    @x11_only("the XEmbed icon is X11's (on Wayland the tray is the StatusNotifierItem alone)")
    def test_xembed_icon(self):
        s = self.session()
        s.spawn("trayer", ["trayer", "--edge", "bottom", "--align", "right", "--widthtype",
                           "request", "--height", "32"])
        time.sleep(1)
        main, page = self.start(s, watcher=False)
        icon = harness.wait_for(lambda: self.tray_icon(s), 20, what="the icon in trayer")
        self.menu_hidden(s)
        # Hide it through the menu: right click opens the menu at the pointer and does not
        # reveal; then "Hide" hides the main window.
        self.click_icon(s, icon, 3)
        menu = harness.wait_for(lambda: self.popup(s), 10, what="the tray menu")
        self.assertTrue(self.mapped(s, main["id"]))
        s.screenshot("menu")
        # The menu's items, top to bottom: Show Corvane, Hide, separator, Quit. Click "Hide".
        self.click_menu_row(s, menu, 1)
        harness.wait_for(lambda: not self.mapped(s, main["id"]), 10, what="main hidden")
        # Right click: menu, no reveal. Escape closes the menu.
        self.click_icon(s, icon, 3)
        harness.wait_for(lambda: self.popup(s), 10, what="the tray menu again")
        time.sleep(0.5)
        self.assertFalse(self.mapped(s, main["id"]))
        s.x(["xdotool", "key", "Escape"])
        harness.wait_for(lambda: self.popup(s) is None, 10, what="the menu closed")
        # Left click reveals.
        self.click_icon(s, icon, 1)
        harness.wait_for(lambda: self.mapped(s, main["id"]), 10, what="main revealed")
        # Quit from the menu: exit code 0.
        self.click_icon(s, icon, 3)
        menu = harness.wait_for(lambda: self.popup(s), 10, what="the tray menu for Quit")
        self.click_menu_row(s, menu, 3)
        self.assertEqual(s.program_exit(15), 0)

    @x11_only("the XEmbed icon is X11's (on Wayland the tray is the StatusNotifierItem alone)")
    def test_xembed_icon_without_a_session_bus(self):
        # A session bus that cannot be reached: the program runs unguarded, and the tray is the
        # XEmbed icon alone (the item is never exported), which still opens its menu and quits.
        s = self.session()
        s.spawn("trayer", ["trayer", "--edge", "bottom", "--align", "right", "--widthtype",
                           "request", "--height", "32"])
        time.sleep(1)
        s.start_exchange()
        s.start_program(extra_env={"DBUS_SESSION_BUS_ADDRESS": "unix:path=%s" % (s.dir / "no-bus")})
        s.wait_report("load", timeout=30, href=self.build.app_url, framed=False)
        icon = harness.wait_for(lambda: self.tray_icon(s), 20, what="the icon in trayer")
        self.click_icon(s, icon, 3)
        menu = harness.wait_for(lambda: self.popup(s), 10, what="the tray menu")
        self.click_menu_row(s, menu, 3)
        self.assertEqual(s.program_exit(15), 0)

    def tray_icon(self, s):
        out = s.x(["xdotool", "search", "--onlyvisible", "--pid", str(s.program.pid)], check=False)
        for wid in out.split():
            info = s.x(["xwininfo", "-id", wid], check=False)
            m = re.search(r"Width:\s+(\d+).*?Height:\s+(\d+)", info, re.S)
            if m and int(m.group(1)) <= 64 and int(m.group(2)) <= 64:
                return int(wid)
        return None

    def popup(self, s):
        """The menu's popup window (override-redirect, owned by the program), if it is up."""
        out = s.x(["xdotool", "search", "--onlyvisible", "--pid", str(s.program.pid)], check=False)
        for wid in out.split():
            info = s.x(["xwininfo", "-id", wid], check=False)
            if "Override Redirect State: yes" in info and "IsViewable" in info:
                geo = {k: int(v) for k, v in re.findall(
                    r"(Absolute upper-left X|Absolute upper-left Y|Width|Height):\s+(-?\d+)", info)}
                if geo["Width"] > 64:
                    return geo
        return None

    def menu_hidden(self, s):
        self.assertIsNone(self.popup(s))

    def click_icon(self, s, icon, button):
        s.x(["xdotool", "mousemove", "--window", str(icon), "8", "8", "click", str(button)])

    def click_menu_row(self, s, menu, row):
        """Clicks the row-th entry (0-based; the separator counts) of the four-entry menu."""
        # A GTK menu: items of equal height, a thin separator; find the item's centre by
        # splitting the height: three items and a separator of about a third of an item.
        top, height = menu["Absolute upper-left Y"], menu["Height"]
        item = (height - 8) / 3.33
        offsets = [item * 0.5, item * 1.5, item * 2.17, item * 2.83]
        y = int(top + 4 + offsets[row])
        x = menu["Absolute upper-left X"] + menu["Width"] // 2
        s.x(["xdotool", "mousemove", "--sync", str(x), str(y)])
        time.sleep(0.3)
        s.x(["xdotool", "click", "1"])

    # -- window state across restarts -----------------------------------------------------

    @x11_only("it places windows with xdotool and wmctrl and reads _NET_WM_STATE (the Wayland "
              "lane's window-state case is test_wayland's)")
    def test_window_state_across_restarts(self):
        s = self.session_with_watcher()
        # First start, no file: the shell's placement; move, resize, open chart-1 and place it.
        main, page = self.start(s)
        self.assertEqual((main["width"], main["height"]), (1280, 800))
        s.x(["xdotool", "windowmove", "--sync", str(main["id"]), "300", "200"])
        s.x(["xdotool", "windowsize", "--sync", str(main["id"]), "1000", "700"])
        self.open_chart(s, page, "placed")
        chart = harness.wait_for(lambda: next((w for w in s.windows() if w["role"] == "chart-1"),
                                              None), 20, what="chart-1")
        time.sleep(0.5)
        s.x(["xdotool", "windowmove", "--sync", str(chart["id"]), "500", "260"])
        s.x(["xdotool", "windowsize", "--sync", str(chart["id"]), "950", "640"])
        time.sleep(0.5)
        placed_main = self.main_window(s)
        placed_chart = next(w for w in s.windows() if w["role"] == "chart-1")
        self.assertEqual((self.quit(s)), 0)
        states = self.saved(s)
        self.assertEqual(sorted(states), ["chart-1", "main"])
        self.assertEqual((states["main"]["x"], states["main"]["y"]), (300, 200))
        self.assertEqual((states["main"]["width"], states["main"]["height"]), (1000, 700))
        self.assertEqual((states["chart-1"]["width"], states["chart-1"]["height"]), (950, 640))

        # Second start: main where it was; chart-1 by label; then maximise main and quit.
        main, page = self.start(s)
        geometry = lambda w: (w["x"], w["y"], w["width"], w["height"])
        self.assertEqual(geometry(main), geometry(placed_main))
        self.open_chart(s, page, "again")
        chart = harness.wait_for(lambda: next((w for w in s.windows() if w["role"] == "chart-1"),
                                              None), 20, what="chart-1 again")
        time.sleep(0.5)
        self.assertEqual(geometry(s.window_info(chart["id"])), geometry(placed_chart))
        s.x(["wmctrl", "-i", "-r", hex(main["id"]), "-b", "add,maximized_vert,maximized_horz"])
        harness.wait_for(lambda: "MAXIMIZED_VERT" in self.net_state(s, main), 10, what="maximised")
        time.sleep(0.5)
        self.assertEqual(self.quit(s), 0)
        states = self.saved(s)
        self.assertTrue(states["main"]["maximized"])
        self.assertEqual((states["main"]["prev_x"], states["main"]["prev_y"]), (300, 200))

        # Third start: maximised again; un-maximising gives the normal placement back. Then
        # fullscreen, hidden from the tray, and quit.
        main, _ = self.start(s)
        harness.wait_for(lambda: "MAXIMIZED_VERT" in self.net_state(s, main), 10,
                         what="restored maximised")
        s.screenshot("restored-maximised")
        s.x(["wmctrl", "-i", "-r", hex(main["id"]), "-b", "remove,maximized_vert,maximized_horz"])
        harness.wait_for(lambda: geometry(s.window_info(main["id"])) == geometry(placed_main), 10,
                         what="the normal placement after un-maximising")
        s.x(["wmctrl", "-i", "-r", hex(main["id"]), "-b", "add,fullscreen"])
        harness.wait_for(lambda: "FULLSCREEN" in self.net_state(s, main), 10, what="fullscreen")
        time.sleep(0.5)
        self.menu_click(s, "Hide")
        harness.wait_for(lambda: not self.mapped(s, main["id"]), 10, what="hidden")
        self.assertEqual(self.quit(s), 0)
        states = self.saved(s)
        self.assertEqual((states["main"]["visible"], states["main"]["fullscreen"]), (False, True))
        self.assertEqual((states["main"]["x"], states["main"]["width"]), (300, 1000))

        # Fourth start: shown although saved hidden, and fullscreen.
        main, _ = self.start(s)
        harness.wait_for(lambda: "FULLSCREEN" in self.net_state(s, main), 10,
                         what="started fullscreen")
        self.assertTrue(self.mapped(s, main["id"]))
        s.program.stop()   # SIGTERM: the loop still ends the ordinary way and saves
        s.processes.remove(s.program)

        # A saved position off every monitor (the screen is 1920x1200): the system's
        # placement, the saved size.
        states = self.saved(s)
        states["main"].update(x=4000, y=3000, prev_x=4000, prev_y=3000, maximized=False,
                              fullscreen=False, visible=True)
        (s.dir / STATE_FILE).write_text(json.dumps(states, indent=2))
        main, _ = self.start(s)
        self.assertEqual((main["width"], main["height"]), (1000, 700))
        self.assertLess(main["x"] + main["width"], 1921)
        self.assertLess(main["y"], 1200)
        self.assertEqual(self.quit(s), 0)

        # A corrupt file is ignored (the first start's placement) and replaced at the exit.
        (s.dir / STATE_FILE).write_text('{"main": {"width": 1000')
        main, _ = self.start(s)
        self.assertEqual((main["width"], main["height"]), (1280, 800))
        self.assertEqual(self.quit(s), 0)
        self.assertEqual(sorted(self.saved(s)), ["main"])

    @x11_only("it places the window with xdotool and finds it again there")
    def test_hidden_at_exit_returns_in_place(self):
        # Moved and resized, hidden from the tray (not fullscreen), quit: the next start puts
        # it back there (GTK answers a hidden window's position with the one last asked for).
        s = self.session_with_watcher()
        main, _ = self.start(s)
        s.x(["xdotool", "windowmove", "--sync", str(main["id"]), "340", "230"])
        s.x(["xdotool", "windowsize", "--sync", str(main["id"]), "1010", "690"])
        time.sleep(0.5)
        placed = self.main_window(s)
        self.menu_click(s, "Hide")
        harness.wait_for(lambda: not self.mapped(s, main["id"]), 10, what="main hidden")
        self.assertEqual(self.quit(s), 0)
        saved = self.saved(s)["main"]
        self.assertEqual([saved[k] for k in ("x", "y", "width", "height", "visible")],
                         [340, 230, 1010, 690, False])
        main, _ = self.start(s)
        geometry = lambda w: (w["x"], w["y"], w["width"], w["height"])
        self.assertEqual(geometry(main), geometry(placed))
        self.assertEqual(self.quit(s), 0)

    def test_state_files_that_would_stall_the_start(self):
        # What lies at the state file's place cannot hold up the start: a FIFO nobody writes
        # to, a symbolic link to /dev/zero (both as on a first start), and 100,000 labels (read
        # whole: main gets its entry). Each time the exit writes a regular file in its place.
        s = self.session_with_watcher()
        state = s.dir / STATE_FILE
        state.parent.mkdir(parents=True, exist_ok=True)
        entry = lambda w, h, x, y: {"width": w, "height": h, "x": x, "y": y, "prev_x": 0,
                                    "prev_y": 0, "maximized": False, "visible": True,
                                    "decorated": True, "fullscreen": False}
        labels = {"chart-%d" % n: entry(900, 600, 10, 10) for n in range(1, 100_001)}
        labels["main"] = entry(1020, 710, 200, 120)
        cases = [("fifo", lambda: os.mkfifo(state), (1280, 800)),
                 ("/dev/zero", lambda: state.symlink_to("/dev/zero"), (1280, 800)),
                 ("100,000 labels", lambda: state.write_text(json.dumps(labels, indent=2)),
                  (1020, 710))]
        for name, make, size in cases:
            with self.subTest(name):
                if state.is_symlink() or state.exists():
                    state.unlink()
                make()
                main, _ = self.start(s)
                self.assertEqual((main["width"], main["height"]), size)
                self.assertEqual(self.quit(s), 0)
                self.assertTrue(state.is_file() and not state.is_symlink())
                self.assertIn("main", self.saved(s))

    # -- faults ------------------------------------------------------------------------------

    def test_saves_that_fail_leave_the_old_file(self):
        s = self.session_with_watcher()
        config = s.dir / "config/com.corvane.desktop"

        # The folder missing: created (readable by the user only).
        self.assertFalse(config.exists())
        self.start(s)
        self.assertEqual(self.quit(s), 0)
        self.assertEqual(oct(config.stat().st_mode & 0o777), "0o700")
        old = (s.dir / STATE_FILE).read_bytes()

        # Killed while saving: every write, fsync and rename is slowed under strace and the
        # program gets SIGKILL at points spread over its way out; the old file stays whole.
        for delay in (0.05, 0.15, 0.3, 0.6):
            with self.subTest(kill_after=delay):
                s.start_program()
                self.main_window(s)
                self.wait_registered(s)
                tracer = subprocess.Popen(
                    s.in_ns(["strace", "-f", "-qq", "-o", "/dev/null", "-p", str(s.program.pid),
                             "-e", "trace=write,fsync,fdatasync,rename,renameat,renameat2",
                             "-e", "inject=all:delay_enter=50000"]),
                    env=s.base_env(), stderr=subprocess.DEVNULL)
                time.sleep(1)
                self.menu_click(s, "Quit")
                time.sleep(delay)
                os.kill(s.program.pid, signal.SIGKILL)
                s.program_exit(10)
                tracer.wait(10)
                now = (s.dir / STATE_FILE).read_bytes()
                if now != old:
                    # The save was through before the kill and wrote other bytes (on a busy
                    # machine the window manager's placement can reach the store as a move,
                    # which changes prev_x and prev_y): then the new file is whole.
                    self.assertEqual(sorted(self.saved(s)), ["main"], now)
                    old = now

        # Killed at the rename itself, when the new content is written and flushed to a file
        # beside the old one: the old file is still the file.
        s.start_program()
        self.main_window(s)
        self.wait_registered(s)
        tracer = subprocess.Popen(
            s.in_ns(["strace", "-f", "-qq", "-o", "/dev/null", "-p", str(s.program.pid),
                     "-e", "trace=rename,renameat,renameat2",
                     "-e", "inject=rename,renameat,renameat2:signal=KILL"]), env=s.base_env(),
            stderr=subprocess.DEVNULL)
        time.sleep(1)
        changed = self.change_window(s, self.main_window(s), 150, 90)
        time.sleep(0.3)
        self.menu_click(s, "Quit")
        self.assertEqual(s.program_exit(15), -signal.SIGKILL)
        tracer.wait(10)
        self.assertEqual((s.dir / STATE_FILE).read_bytes(), old)
        # What is left beside it is the temporary files of the saves the kills cut short (this
        # one's holds the new content, never renamed); garbage, never the file itself.
        leftovers = [p for p in config.iterdir() if p.name.startswith(".window-state.json.")]
        self.assertTrue(any(changed in p.read_text() for p in leftovers), leftovers)
        for p in leftovers:
            p.unlink()

        # A full disk and then a read-only folder: the program runs and ends as usual (exit 0),
        # the file as it was. (Root ignores mode bits, so both are a small tmpfs of our own.)
        mounted = s.dir / "config/com.corvane.desktop"
        backup = (s.dir / STATE_FILE).read_bytes()
        subprocess.run(["mount", "-t", "tmpfs", "-o", "size=64k,mode=0700", "corvane-e2e", str(mounted)],
                       check=True)
        self.addCleanup(subprocess.run, ["umount", "-l", str(mounted)], stderr=subprocess.DEVNULL)
        (s.dir / STATE_FILE).write_bytes(backup)
        try:
            with open(mounted / "filler", "wb") as f:
                while True:
                    f.write(b"\0" * 4096)
                    f.flush()
        except OSError:
            pass   # full
        for case in ("full", "read-only"):
            with self.subTest(case):
                if case == "read-only":
                    subprocess.run(["mount", "-o", "remount,ro", str(mounted)], check=True)
                main, _ = self.start(s)
                self.change_window(s, main, 120, 80)
                time.sleep(0.3)
                self.assertEqual(self.quit(s), 0)
                self.assertEqual((s.dir / STATE_FILE).read_bytes(), old)
                self.assertEqual(sorted(p.name for p in mounted.iterdir()),
                                 [".window-state.json", "filler"])


if __name__ == "__main__":
    unittest.main()
