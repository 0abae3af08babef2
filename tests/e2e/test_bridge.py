"""The desktop bridge in the real engine: the page script's object and conversions as the native
side receives them, open_chart's answers and windows, who may call (the terminal page and the
offline page may; a site-host page and a cross-origin frame may not, even calling the transport
directly), the keyboard shortcuts through the X server, notifications on the session bus, and
the stand-in terminal page's demo buttons.

Scripts run inside a stand-in page through its test agent: the agent's navigate command with a
javascript: address runs the script in that page (a same-document script, no navigation), and
the script reports its result to the stand-in. The offline page has no agent; there the tests
use the bridge driver (tests/e2e/bridge_driver.cpp), the program with a FIFO through which a
script is evaluated in a window.
"""

import json
import os
import re
import subprocess
import time
import unittest

import bridge_calls
import harness
import page_eval
from bridge_calls import ACL
from e2e_case import SessionCase

DRIVER = "corvane_bridge_driver"
# A desktop portal whose OpenURI never answers: its calls are logged ("interface.method", to the
# file it is given) and held. The rest of it answers (the network's state, proxies: direct), as
# GIO in every process of the program, the web engine's too, asks the portal for those once
# GTK_USE_PORTAL is set; so do its settings, which it has none of (GTK on Wayland reads them
# with a call that waits for the answer before the program's first window).
SILENT_PORTAL = r"""
import sys
from gi.repository import Gio, GLib
XML = ('<node><interface name="org.freedesktop.portal.OpenURI">'
       '<method name="OpenURI"><arg type="s" direction="in"/><arg type="s" direction="in"/>'
       '<arg type="a{sv}" direction="in"/><arg type="o" direction="out"/></method>'
       '<property name="version" type="u" access="read"/></interface>'
       '<interface name="org.freedesktop.portal.NetworkMonitor">'
       '<method name="GetAvailable"><arg type="b" direction="out"/></method>'
       '<method name="GetMetered"><arg type="b" direction="out"/></method>'
       '<method name="GetConnectivity"><arg type="u" direction="out"/></method>'
       '<method name="GetStatus"><arg type="a{sv}" direction="out"/></method>'
       '<method name="CanReach"><arg type="s" direction="in"/><arg type="u" direction="in"/>'
       '<arg type="b" direction="out"/></method>'
       '<signal name="changed"/>'
       '<property name="version" type="u" access="read"/>'
       '<property name="available" type="b" access="read"/>'
       '<property name="metered" type="b" access="read"/>'
       '<property name="connectivity" type="u" access="read"/></interface>'
       '<interface name="org.freedesktop.portal.ProxyResolver">'
       '<method name="Lookup"><arg type="s" direction="in"/><arg type="as" direction="out"/></method>'
       '<property name="version" type="u" access="read"/></interface>'
       '<interface name="org.freedesktop.portal.Settings">'
       '<method name="ReadAll"><arg type="as" direction="in"/>'
       '<arg type="a{sa{sv}}" direction="out"/></method>'
       '<method name="Read"><arg type="s" direction="in"/><arg type="s" direction="in"/>'
       '<arg type="v" direction="out"/></method>'
       '<signal name="SettingChanged"><arg type="s"/><arg type="s"/><arg type="v"/></signal>'
       '<property name="version" type="u" access="read"/></interface></node>')
OPEN_URI = "org.freedesktop.portal.OpenURI"
NETWORK = {"version": GLib.Variant("u", 3), "available": GLib.Variant("b", True),
           "metered": GLib.Variant("b", False), "connectivity": GLib.Variant("u", 4)}
PROPERTIES = {OPEN_URI: {"version": GLib.Variant("u", 3)},
              "org.freedesktop.portal.NetworkMonitor": NETWORK,
              "org.freedesktop.portal.ProxyResolver": {"version": GLib.Variant("u", 1)},
              "org.freedesktop.portal.Settings": {"version": GLib.Variant("u", 1)}}
ANSWERS = {"GetAvailable": GLib.Variant("(b)", (True,)), "GetMetered": GLib.Variant("(b)", (False,)),
           "GetConnectivity": GLib.Variant("(u)", (4,)), "CanReach": GLib.Variant("(b)", (True,)),
           "Lookup": GLib.Variant("(as)", (["direct://"],)),
           "ReadAll": GLib.Variant("(a{sa{sv}})", ({},)),
           "GetStatus": GLib.Variant("(a{sv})", ({k: v for k, v in NETWORK.items() if k != "version"},))}
bus = Gio.bus_get_sync(Gio.BusType.SESSION, None)
held = []
def method(conn, sender, path, interface, name, params, call):
    if interface == "org.freedesktop.DBus.Properties":
        props = PROPERTIES.get(params[0], {})
        if name == "GetAll":
            return call.return_value(GLib.Variant("(a{sv})", (props,)))
        if name == "Get" and params[1] in props:
            return call.return_value(GLib.Variant("(v)", (props[params[1]],)))
    elif name in ANSWERS:
        return call.return_value(ANSWERS[name])
    elif name == "Read":
        return call.return_dbus_error("org.freedesktop.portal.Error.NotFound", "no such setting")
    with open(sys.argv[1], "a") as log:
        log.write("%s.%s\n" % (interface, name))
    held.append(call)
node = Gio.DBusNodeInfo.new_for_xml(XML)
for interface in node.interfaces:
    bus.register_object("/org/freedesktop/portal/desktop", interface, method, None, None)
Gio.bus_own_name_on_connection(bus, "org.freedesktop.portal.Desktop", 0, None, None)
GLib.MainLoop().run()
"""


def notifications(session):
    """(summary, body) of every Notify call on the session's bus, in order."""
    path = session.dir / "dbus-monitor.log"
    if not path.exists():
        return []
    found, strings, inside = [], [], False
    for line in path.read_text(errors="replace").splitlines():
        if line.startswith(("method call", "signal", "method return", "error")):
            if inside and len(strings) >= 4:
                found.append((strings[2], strings[3]))
            inside = "member=Notify" in line
            strings = []
        elif inside:
            m = re.match(r'^\s+string "(.*)"$', line)
            if m:
                strings.append(m.group(1))
    if inside and len(strings) >= 4:
        found.append((strings[2], strings[3]))
    return found


def watch_notifications(session):
    """Starts recording Notify calls on the session bus (before the program starts)."""
    session.spawn("dbus-monitor", ["dbus-monitor", "--session",
                                   "interface='org.freedesktop.Notifications',member='Notify'"])
    time.sleep(0.5)


def fullscreen(session, window):
    return session.is_fullscreen(window)


def web_windows(session):
    """The program's web windows (labelled "main" or "chart-N"; a dialog such as the update
    offer, which also carries the program's title, is not one)."""
    return [w for w in session.windows()
            if w["role"] == "main" or (w["role"] or "").startswith("chart-")]


def window_with_role(session, role, timeout=20):
    return harness.wait_for(lambda: next((w for w in session.windows() if w["role"] == role),
                                         None), timeout, interval=0.2, what="window " + role)


class BridgeCase(SessionCase):
    wayland = True

    def evaluate(self, session, instance, body, timeout=20):
        """Runs `body` (the body of an async function) in a stand-in page; returns its value,
        or {"error": text} when it threw or rejected."""
        try:
            return page_eval.evaluate(session, instance, body, timeout)
        except page_eval.PageError as e:
            return {"error": str(e)}

    def start(self):
        s = self.session()
        watch_notifications(s)
        window, page = self.start_terminal(s)
        self.wait_shows(s, window, "terminal")
        return s, window, page


class InThePage(BridgeCase):
    def test_the_object_is_frozen_and_its_conversions_arrive_natively(self):
        s, window, page = self.start()
        facts = self.evaluate(s, page["id"], """
            const d = Object.getOwnPropertyDescriptor(window, "__CORVANE_DESKTOP__");
            const strict = (code) => { try { Function('"use strict";' + code)(); return "no error"; }
                                       catch (e) { return e.name; } };
            const before = window.__CORVANE_DESKTOP__;
            return {
              writable: d.writable, configurable: d.configurable, enumerable: d.enumerable,
              frozen: Object.isFrozen(before), version: before.version,
              members: Object.keys(before).sort(),
              assign: strict("window.__CORVANE_DESKTOP__ = {}"),
              assignMember: strict("window.__CORVANE_DESKTOP__.notify = null"),
              addMember: strict("window.__CORVANE_DESKTOP__.extra = 1"),
              deleteStrict: strict("delete window.__CORVANE_DESKTOP__"),
              deleteSloppy: delete window.__CORVANE_DESKTOP__,
              listed: Object.keys(window).includes("__CORVANE_DESKTOP__"),
              same: window.__CORVANE_DESKTOP__ === before && before.notify !== null,
            };""")
        self.assertEqual(facts, {
            "writable": False, "configurable": False, "enumerable": False, "frozen": True,
            "version": "0.1.0", "members": ["notify", "openChart", "signInWithBrowser", "version"],
            "assign": "TypeError", "assignMember": "TypeError", "addMember": "TypeError",
            "deleteStrict": "TypeError", "deleteSloppy": False, "listed": False, "same": True})

        answers = self.evaluate(s, page["id"], """
            const d = window.__CORVANE_DESKTOP__;
            return [await d.notify(), await d.notify(0, null),
                    await d.notify("a".repeat(121), "b".repeat(401)),
                    await d.notify(12345, "\\u{1F4C8}".repeat(61)),
                    await d.notify("a" + "\\u{1F4C8}".repeat(60))];""")
        # The last title is cut after 120 UTF-16 units, inside a surrogate pair: the call is
        # still read and answered, the lone half arriving as U+FFFD.
        self.assertEqual(answers, [None, None, None, None, None])
        harness.wait_for(lambda: len(notifications(s)) >= 5, 10, what="five notifications")
        self.assertEqual(notifications(s), [
            ("Corvane", ""), ("Corvane", ""), ("a" * 120, "b" * 400),
            ("12345", "\U0001F4C8" * 61), ("a" + "\U0001F4C8" * 59 + "\ufffd", "")])

    def test_open_chart_answers_and_two_calls_open_chart_1_and_chart_2(self):
        s, window, page = self.start()
        app = self.build.app_host
        refused = self.evaluate(s, page["id"], """
            const d = window.__CORVANE_DESKTOP__;
            const answer = (p) => p.then((v) => ({value: v}), (e) => ({error: e}));
            return [await answer(d.openChart()), await answer(d.openChart("/terminal")),
                    await answer(d.openChart("https://%s:8443/terminal")),
                    await answer(d.openChart("http://%s/terminal")),
                    await answer(d.openChart("https://%s/welcome"))];"""
                               % (app, app, self.build.site_domain))
        self.assertEqual(refused, [{"error": "bad_url"}, {"error": "bad_url"},
                                   {"error": "not_our_domain"}, {"error": "not_our_domain"},
                                   {"error": "not_our_domain"}])
        time.sleep(1)
        self.assertEqual(len(web_windows(s)), 1)

        chart_url = "https://%s/terminal?chart=bridge" % app
        labels = self.evaluate(s, page["id"], """
            const d = window.__CORVANE_DESKTOP__;
            return [await d.openChart(%s), await d.openChart(%s)];"""
                               % (json.dumps(chart_url), json.dumps("HTTPS://%s/terminal?chart=bridge" % app.upper())))
        self.assertEqual(labels, ["chart-1", "chart-2"])
        charts = [window_with_role(s, "chart-1"), window_with_role(s, "chart-2")]
        self.assertEqual(len(web_windows(s)), 3)
        loads = harness.wait_for(lambda: (lambda r: r if len(r) >= 2 else None)(
            s.reports("load", href=chart_url, framed=False)), 30, what="two chart pages")
        # Each chart window has a desktop object of its own.
        self.assertEqual([r["desktop"] for r in loads], ["object", "object"])
        for chart in charts:
            self.assertEqual((chart["title"], chart["width"], chart["height"]),
                             ("Corvane", 1280, 800))
        s.screenshot("three-windows")

    def test_pages_outside_the_grant_are_refused_even_calling_the_transport(self):
        s, window, page = self.start()
        app = self.build.app_host
        # What a page can do besides calling the invoke function: hand the shell's relay a call
        # event of its own making, or look for the native handler in its own world.
        calls, refused = bridge_calls.every_way(app), bridge_calls.REFUSED

        # The cross-origin frame inside the terminal page: no desktop object, and whatever it
        # sends speaks for its own origin only.
        frame = s.wait_report("load", framed=True)
        self.assertEqual(frame["desktop"], "undefined")
        self.assertEqual(self.evaluate(s, frame["id"], calls), refused)

        # A sandboxed frame (an opaque origin, "null") that the terminal page adds, showing a
        # page of the application host itself.
        sandboxed_url = self.build.app_url + "?sandboxed=1"
        self.evaluate(s, page["id"], """
            const f = document.createElement("iframe");
            f.sandbox = "allow-scripts";
            f.src = %s;
            document.body.appendChild(f);""" % json.dumps(sandboxed_url))
        sandboxed = s.wait_report("load", href=sandboxed_url, framed=True)
        self.assertEqual((sandboxed["origin"], sandboxed["desktop"]), ("null", "undefined"))
        self.assertEqual(self.evaluate(s, sandboxed["id"], calls), refused)

        # A site-host page in the main window: no desktop object, and refused alike.
        s.click_element(window, page["id"], "site-link")
        site_url = "https://%s/welcome" % self.build.site_domain
        site = s.wait_report("load", href=site_url, framed=False)
        self.assertEqual(site["desktop"], "undefined")
        self.assertEqual(self.evaluate(s, site["id"], calls), refused)

        time.sleep(1)
        self.assertEqual(notifications(s), [])
        self.assertEqual(len(web_windows(s)), 1)
        self.assertFalse(fullscreen(s, window))

    def test_the_terminal_pages_demo_buttons(self):
        s, window, page = self.start()
        s.screenshot("demo", window)
        s.click_element(window, page["id"], "demo-notify")
        harness.wait_for(lambda: notifications(s), 10, what="the demo notification")
        self.assertEqual(notifications(s),
                         [("Corvane stand-in", "A notification from the terminal page")])

        s.click_element(window, page["id"], "demo-open-chart")
        chart = window_with_role(s, "chart-1")
        s.wait_report("load", href=self.build.app_url + "?chart=demo", framed=False)
        self.assertEqual(len(web_windows(s)), 2)

        # The chart window opened over the main window: bring the main window back first.
        s.activate(window)
        time.sleep(0.5)
        s.click_element(s.window_info(window["id"]), page["id"], "demo-fullscreen")
        harness.wait_for(lambda: fullscreen(s, window), 10, what="the main window fullscreen")
        self.assertFalse(fullscreen(s, chart))
        time.sleep(1)   # let the page take the new size before the picture
        s.screenshot("demo-fullscreen")


def peak_rss_kib(pid):
    """The process's peak resident set (VmHWM), in KiB."""
    for line in open("/proc/%d/status" % pid):
        if line.startswith("VmHWM:"):
            return int(line.split()[1])
    raise AssertionError("no VmHWM for %d" % pid)


class Bounds(BridgeCase):
    def test_a_huge_refused_call_is_answered_by_size_and_costs_the_ui_nothing(self):
        s, window, page = self.start()
        frame = s.wait_report("load", framed=True)
        time.sleep(1)
        before = peak_rss_kib(s.program.pid)
        # A refused caller (the cross-origin frame) sends 30 million array elements (a call of
        # about 60 MB): answered by its size, the UI process never holding it.
        call = """
            const outcome = (p) => p.then((v) => ({value: v}), (e) => ({error: e}));
            return await outcome(window.__CORVANE_INVOKE__("notify", {title: %s}));"""
        self.assertEqual(self.evaluate(s, frame["id"], call % "new Array(30e6).fill(0)", timeout=60),
                         {"error": "the bridge call is larger than 1 MiB"})
        after = peak_rss_kib(s.program.pid)
        # The UI's own work meanwhile (the frame's load, the test's inspector calls) costs about
        # 4 MiB on a busy machine; a call read by the UI process would cost well over 60 MB.
        self.assertLess(after - before, 8 * 1024, (before, after))
        # One just under the limit reaches the access check, which refuses it.
        self.assertEqual(self.evaluate(s, frame["id"], call % '"x".repeat(1000000)'),
                         {"error": ACL % "notify"})
        self.assertEqual(notifications(s), [])

    def test_ten_thousand_calls_in_flight_are_each_answered_once(self):
        s, window, page = self.start()
        # Each answer event the page sees is counted by its id: every call gets exactly one,
        # the calls beyond the window's bound the limit's text.
        result = self.evaluate(s, page["id"], """
            const seen = new Map();
            addEventListener("corvane-bridge-answer", (e) => {
              const id = JSON.parse(e.detail).id;
              seen.set(id, (seen.get(id) || 0) + 1);
            });
            const calls = [];
            for (let i = 0; i < 10000; i++)
              calls.push(window.__CORVANE_INVOKE__("open_chart", {url: "https://elsewhere.example/"})
                         .then((v) => "value " + v, (e) => e));
            const answers = await Promise.all(calls);
            await new Promise((r) => setTimeout(r, 500));
            const counts = {};
            for (const a of answers) counts[a] = (counts[a] || 0) + 1;
            return {counts, ids: seen.size, once: [...seen.values()].every((n) => n === 1)};""",
                               timeout=120)
        self.assertEqual(result["ids"], 10000)
        self.assertTrue(result["once"])
        self.assertEqual(set(result["counts"]) - {"not_our_domain",
                                                  "too many bridge calls in flight: at most 256 per window"},
                         set())
        self.assertEqual(sum(result["counts"].values()), 10000)
        # The window still answers afterwards.
        self.assertEqual(self.evaluate(s, page["id"], """
            return await window.__CORVANE_INVOKE__("notify", {title: "after", body: ""});"""), None)
        self.assertEqual(len(web_windows(s)), 1)

    def test_remote_pages_cannot_load_the_asset_scheme(self):
        s, window, page = self.start()
        frame = s.wait_report("load", framed=True)
        # A style sheet, a script and a frame of the local origin, and a fetch of it, from the
        # terminal page and from its third-party frame: none of them loads.
        probe = """
            const asset = "corvane-asset://localhost/";
            const element = (tag, attributes) => new Promise((resolve) => {
              const e = document.createElement(tag);
              Object.assign(e, attributes);
              e.onload = () => resolve("loaded");
              e.onerror = () => resolve("refused");
              document.head.appendChild(e);
            });
            const framed = await new Promise((resolve) => {
              const f = document.createElement("iframe");
              f.src = asset + "index.html";
              f.onload = () => {
                let reached;
                try { reached = f.contentWindow.location.href; } catch (e) { reached = "cross-origin"; }
                resolve(reached);
              };
              document.body.appendChild(f);
              setTimeout(() => resolve("no load event"), 5000);
            });
            return {
              style: await element("link", {rel: "stylesheet", href: asset + "fallback.css"}),
              script: await element("script", {src: asset + "fallback.js"}),
              fetch: await fetch(asset + "index.html", {mode: "no-cors"}).then(() => "loaded", () => "refused"),
              framed,
            };"""
        for instance in (page["id"], frame["id"]):
            with self.subTest(framed=instance == frame["id"]):
                result = self.evaluate(s, instance, probe)
                self.assertEqual((result["style"], result["script"], result["fetch"]),
                                 ("refused", "refused", "refused"))
                # The frame shows no document of the local origin (an error page at most).
                self.assertNotIn(result["framed"], ("corvane-asset://localhost/index.html",), result)
        self.assertEqual(notifications(s), [])

    def test_markup_in_a_notification_is_shown_as_written(self):
        s, window, page = self.start()
        self.evaluate(s, page["id"], """
            return await __CORVANE_DESKTOP__.notify("<b>A & B</b>", "<i>x</i> & <a href='y'>z</a>");""")
        harness.wait_for(lambda: notifications(s), 10, what="the notification")
        # dunst reads markup in bodies: the body reaches it escaped, the summary as written.
        self.assertEqual(notifications(s), [
            ("<b>A & B</b>", "&lt;i&gt;x&lt;/i&gt; &amp; &lt;a href=&apos;y&apos;&gt;z&lt;/a&gt;")])


class SilentPortal(BridgeCase):
    def test_an_opener_whose_portal_never_answers_leaves_the_window_answering(self):
        # With GTK_USE_PORTAL=1, GIO hands an address that no program of the user's opens to
        # the desktop portal; this one never answers. The sign-in's opening waits for it (GIO's
        # own calls wait 25 s each) while the window's other bridge calls are answered as ever,
        # and the page is told once the opening's time limit has passed.
        s = self.session()
        for path in (s.dir / "data/applications/corvane-test-recorder.desktop",
                     s.dir / "config/mimeapps.list", s.dir / "data/applications/mimeapps.list"):
            lines = [l.replace("x-scheme-handler/https;", "") for l in path.read_text().splitlines()
                     if not l.startswith("x-scheme-handler/https=")]
            path.write_text("\n".join(lines) + "\n")
        calls = s.dir / "portal-calls.log"
        s.spawn("silent-portal", [harness.PYTHON, "-c", SILENT_PORTAL, str(calls)])
        harness.wait_for(lambda: "org.freedesktop.portal.Desktop" in s.x(
            ["gdbus", "call", "--session", "--dest", "org.freedesktop.DBus", "--object-path", "/",
             "--method", "org.freedesktop.DBus.ListNames"], check=False), 10, what="the portal")
        s.start_exchange()
        s.start_program(extra_env={"GTK_USE_PORTAL": "1"})
        window = s.wait_windows(1)[0]
        page = s.wait_report("load", timeout=30, href=self.build.app_url, framed=False)
        self.wait_shows(s, window, "terminal")
        started = time.monotonic()
        self.evaluate(s, page["id"], """
            window.__signIn = __CORVANE_DESKTOP__.signInWithBrowser().then(
                (v) => ({value: v}), (e) => ({error: String(e)}));
            return null;""")
        harness.wait_for(lambda: calls.exists() and calls.read_text(), 20,
                         what="GIO asking the portal")
        # Each evaluation is itself answered by the loop (the agent's reports); notify is a
        # bridge call besides.
        for _ in range(3):
            self.assertIsNone(self.evaluate(s, page["id"], """
                return await __CORVANE_DESKTOP__.notify("meanwhile", "");""", timeout=10))
            self.assertEqual(self.evaluate(s, page["id"], """
                return await Promise.race([window.__signIn,
                                           new Promise((r) => setTimeout(() => r("waiting"), 100))]);"""),
                             "waiting")
        self.assertEqual(s.recorded(), [])
        self.assertEqual(self.evaluate(s, page["id"], "return await window.__signIn;", timeout=40),
                         {"error": "the default program did not answer in time"})
        print("\n  the sign-in was answered after %.1f s; the portal got: %s"
              % (time.monotonic() - started, ", ".join(calls.read_text().split())))


class Keys(BridgeCase):
    LISTENER = """
        addEventListener("keydown", (e) => {
          if (["Control", "Shift", "Alt", "Meta"].includes(e.key)) return;
          __standinReport("page-key", {key: e.key, ctrl: e.ctrlKey, shift: e.shiftKey,
                                       prevented: e.defaultPrevented});
        });
        return "listening";"""

    def listen(self, s, instance):
        """The page's own keydown handler (bubbling, on the window), reporting each key."""
        self.assertEqual(self.evaluate(s, instance, self.LISTENER), "listening")

    def page_keys(self, s, instance, count, timeout=10):
        return harness.wait_for(
            lambda: (lambda r: r if len(r) >= count else None)(s.reports("page-key", id=instance)),
            timeout, what="%d key reports" % count)

    def terminal_gets(self, s):
        return len([r for r in s.requests(self.build.app_host, "/terminal") if r["method"] == "GET"])

    def test_f11_toggles_the_focused_window_and_leaves_the_other_alone(self):
        s, main, page = self.start()
        self.assertEqual(self.evaluate(s, page["id"], "return __CORVANE_DESKTOP__.openChart(%s);"
                                       % json.dumps(self.build.app_url + "?chart=keys")), "chart-1")
        chart = window_with_role(s, "chart-1")
        chart_page = s.wait_report("load", href=self.build.app_url + "?chart=keys", framed=False)
        self.listen(s, chart_page["id"])
        for expected in (True, False, True):
            with self.subTest(fullscreen=expected):
                s.key(chart, "F11")
                harness.wait_for(lambda: fullscreen(s, chart) == expected, 10,
                                 what="the chart window's fullscreen %s" % expected)
                time.sleep(0.5)
                self.assertFalse(fullscreen(s, main))
        s.screenshot("chart-fullscreen")
        s.key(chart, "F11")
        harness.wait_for(lambda: not fullscreen(s, chart), 10, what="fullscreen off again")
        # The page's own handler saw every F11, with the default action already prevented.
        keys = self.page_keys(s, chart_page["id"], 4)
        self.assertEqual([(k["key"], k["prevented"]) for k in keys], [("F11", True)] * 4)

        s.key(main, "F11")
        harness.wait_for(lambda: fullscreen(s, main), 10, what="the main window fullscreen")
        self.assertFalse(fullscreen(s, chart))

    def test_ctrl_shift_n_opens_a_chart_window_on_the_current_address(self):
        s, main, page = self.start()
        # A single-page application's address change: the same document, a new address.
        here = self.evaluate(s, page["id"], """
            history.replaceState(null, "", "/terminal?symbol=BTC#depth");
            return location.href;""")
        self.assertEqual(here, self.build.app_url + "?symbol=BTC#depth")
        self.listen(s, page["id"])
        s.key(main, "ctrl+shift+n")
        chart = window_with_role(s, "chart-1")
        chart_page = s.wait_report("load", href=here, framed=False)
        self.assertEqual(chart_page["desktop"], "object")
        keys = self.page_keys(s, page["id"], 1)
        self.assertEqual([(k["key"], k["ctrl"], k["shift"], k["prevented"]) for k in keys],
                         [("N", True, True, True)])
        # The chart window carries the same shortcuts: a further chart on its own address.
        s.key(chart, "ctrl+shift+n")
        window_with_role(s, "chart-2")
        s.wait_report("load", href=here, framed=False, after=1)
        self.assertEqual(len(web_windows(s)), 3)

    def test_f5_and_ctrl_r_reload_and_ctrl_shift_r_is_left_alone(self):
        s, main, page = self.start()
        gets = self.terminal_gets(s)
        for keys, key in (("F5", "F5"), ("ctrl+r", "r")):
            with self.subTest(keys=keys):
                loads = len(s.reports("load", href=self.build.app_url, framed=False))
                self.listen(s, page["id"])
                s.key(main, keys)
                page = s.wait_report("load", href=self.build.app_url, framed=False, after=loads)
                gets += 1
                self.assertEqual(self.terminal_gets(s), gets)
                seen = self.page_keys(s, s.reports("page-key")[-1]["id"], 1)
                self.assertEqual([(k["key"], k["prevented"]) for k in seen], [(key, True)])

        self.listen(s, page["id"])
        s.key(main, "ctrl+shift+r")
        seen = self.page_keys(s, page["id"], 1)
        self.assertEqual([(k["key"], k["ctrl"], k["shift"], k["prevented"]) for k in seen],
                         [("R", True, True, False)])
        time.sleep(2)
        self.assertEqual(self.terminal_gets(s), gets)
        self.assertEqual(s.command(page["id"], "ping"), {"pong": True})


class OfflinePage(BridgeCase):
    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        driver = cls.build.dir / DRIVER
        if not driver.exists() and os.environ.get("CORVANE_E2E_NO_BUILD") != "1":
            jobs = str(min(8, os.cpu_count() or 2))
            subprocess.run(["cmake", "--build", str(cls.build.dir), "-j", jobs, "--target", DRIVER],
                           check=True)
        if not driver.exists():
            raise unittest.SkipTest("the bridge driver is not built in " + str(cls.build.dir))
        cls.driver = driver

    def test_the_offline_page_has_no_object_and_is_granted(self):
        s = self.session()
        watch_notifications(s)
        fifo = s.dir / "driver.fifo"
        os.mkfifo(fifo)
        # Nothing listens: the probe brings the offline page.
        s.program = s.spawn("corvane", [str(self.driver)],
                            env=dict(s.base_env(), CORVANE_BRIDGE_DRIVER_FIFO=str(fifo)))
        window = s.wait_windows(1)[0]
        self.wait_shows(s, window, "offline")
        s.start_exchange()   # only to hear the page's report; the page stays offline

        script = """(async () => {
          const out = {origin: self.origin, desktop: typeof window.__CORVANE_DESKTOP__};
          const call = (c, a) => window.__CORVANE_INVOKE__(c, a).then((v) => ({value: v}),
                                                                      (e) => ({error: e}));
          out.notify = await call("notify", {title: "offline", body: "granted"});
          out.open_chart = await call("open_chart", {url: "/terminal"});
          out.unknown = await call("plugin:window|title", {});
          await fetch("https://%s/__report", {method: "POST",
              body: JSON.stringify(Object.assign({event: "offline-page", id: "offline"}, out))});
        })();""" % self.build.app_host
        with open(fifo, "w") as f:
            f.write(json.dumps({"label": "main", "script": script}) + "\n")
        report = s.wait_report("offline-page", timeout=20)
        self.assertEqual(
            {k: report[k] for k in ("origin", "desktop", "notify", "open_chart", "unknown")},
            {"origin": "corvane-asset://localhost", "desktop": "undefined",
             "notify": {"value": None},
             "open_chart": {"error": "bad_url"},   # granted, then refused by the command
             "unknown": {"error": ACL % "plugin:window|title"}})
        harness.wait_for(lambda: notifications(s), 10, what="the notification")
        self.assertEqual(notifications(s), [("offline", "granted")])
        self.assertEqual(harness.shows(s, window), "offline")


if __name__ == "__main__":
    unittest.main()
