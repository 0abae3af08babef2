"""Browser sign-in, single instance and deep links on the real engine and the real desktop
mechanisms: the installed desktop entry is the default handler of corvane: links in the test's
XDG folders, links are opened with `gio open` (which starts the handler as a desktop would), the
second process hands over on the session bus and exits, and the page in the main window posts
the exchange to the stand-in.

Each launch through the entry runs a wrapper that records the launch's exit status; the primary
runs with G_MESSAGES_DEBUG=corvane, so its stderr lists every deep link it received (redacted)."""

import json
import os
import shutil
import signal
import subprocess
import sys
import time
import urllib.parse
from pathlib import Path

import harness
from e2e_case import SessionCase, x11_only

ENTRY = "com.corvane.desktop.desktop"
SOURCE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "app", ENTRY)
WRAPPER = """#!/bin/sh
"{program}" "$@"
status=$?
printf '%s %s\\n' "$status" "$*" >> "{exits}"
exit $status
"""


class SignInCase(SessionCase):
    wayland = True

    def signin_session(self, program=None):
        s = self.session()
        program = program or self.build.program
        apps = s.dir / "data/applications"
        self.exits_path = s.dir / "exits.log"
        wrapper = s.dir / "corvane-launch"
        wrapper.write_text(WRAPPER.format(program=program, exits=self.exits_path))
        wrapper.chmod(0o755)
        with open(SOURCE, encoding="utf-8") as f:
            entry = f.read().replace("Exec=corvane %U", "Exec=%s %%U" % wrapper)
        self.assertIn("MimeType=x-scheme-handler/corvane;", entry)
        (apps / ENTRY).write_text(entry)
        s.x(["update-desktop-database", str(apps)])
        s.x(["xdg-mime", "default", ENTRY, "x-scheme-handler/corvane"])
        self.assertEqual(s.x(["xdg-mime", "query", "default", "x-scheme-handler/corvane"]).strip(),
                         ENTRY)
        return s

    def start(self, s, debug=True):
        s.start_exchange()
        s.start_program(extra_env={"G_MESSAGES_DEBUG": "corvane"} if debug else None)
        window = s.wait_windows(1)[0]
        page = s.wait_report("load", timeout=30, href=self.build.app_url, framed=False)
        harness.wait_for(lambda: s.x(["gdbus", "wait", "--session", "--timeout", "1",
                                      "com.corvane.desktop"], check=False) is not None, 10)
        return window, page

    def exits(self):
        if not self.exits_path.exists():
            return []
        return [l.split(" ", 1) for l in self.exits_path.read_text().splitlines() if l]

    def open_link(self, s, link, launches_before=None):
        """Opens `link` as a browser would hand it on, and waits for that launch to end."""
        before = len(self.exits()) if launches_before is None else launches_before
        s.x(["gio", "open", link])
        harness.wait_for(lambda: len(self.exits()) > before, 20, what="the launch to end")
        return self.exits()[before]

    def request_sign_in(self, s, page):
        before = len(s.recorded())
        s.command(page["id"], "click", id="demo-sign-in")
        harness.wait_for(lambda: len(s.recorded()) > before, 10, what="the login page to open")
        login = s.recorded()[-1][0]
        parts = urllib.parse.urlsplit(login)
        query = urllib.parse.parse_qsl(parts.query)
        self.assertEqual((parts.scheme, parts.netloc, parts.path),
                         ("https", self.build.app_host, "/login"))
        self.assertEqual([k for k, _ in query], ["desktop", "challenge", "state"])
        self.assertEqual(query[0][1], "1")
        self.assertEqual((len(query[1][1]), len(query[2][1])), (43, 32))
        return login, dict(query)

    def play_browser(self, s, login):
        """GETs the login address as the user's browser would and returns the redirect."""
        out = s.x(["curl", "-s", "-o", "/dev/null", "-D", "-", "--cacert", str(self.build.cert),
                   login])
        lines = out.splitlines()
        self.assertIn(" 302", lines[0])
        location = next(l.split(":", 1)[1].strip() for l in lines
                        if l.lower().startswith("location:"))
        self.assertTrue(location.startswith("corvane://auth?code="), location)
        return location

    def signin_log(self, s, event):
        return [e for e in s.log() if e["kind"] == "signin" and e["event"] == event]

    def received(self, s):
        """The deep links the primary's debug lines name."""
        log = (s.dir / "corvane.log").read_text(errors="replace")
        return [l.split("deep link received: ", 1)[1] for l in log.splitlines()
                if "deep link received: " in l]


class RoundTrip(SignInCase):
    def test_the_browser_hands_the_code_back_and_the_page_stores_the_token(self):
        s = self.signin_session()
        window, page = self.start(s)
        login, query = self.request_sign_in(s, page)
        link = self.play_browser(s, login)
        self.assertTrue(link.endswith("&state=" + query["state"]))

        status, args = self.open_link(s, link)
        self.assertEqual((status, args), ("0", link))   # handed over and ended
        exchanged = harness.wait_for(lambda: self.signin_log(s, "exchange"), 20,
                                     what="the exchange")
        self.assertEqual(len(exchanged), 1)
        self.assertTrue(exchanged[0]["verifier_matches"])
        self.assertEqual(exchanged[0]["origin"], "https://" + self.build.app_host)
        self.assertEqual(exchanged[0]["outcome"], "token")
        preflights = self.signin_log(s, "preflight")
        self.assertTrue(preflights and preflights[0]["allowed"])
        loaded = s.wait_report("load", timeout=20, href=self.build.app_url,
                               fx_token=exchanged[0]["token"])
        self.assertEqual(loaded["history"], page["history"])   # replaced, not pushed
        self.assertEqual(len(s.windows()), 1)
        self.assertEqual(s.reports("signin-event"), [])

        # The same link a second time: handed over, nothing else happens.
        loads = len(s.reports("load"))
        status, _ = self.open_link(s, link)
        self.assertEqual(status, "0")
        time.sleep(2)
        self.assertEqual(len(self.signin_log(s, "exchange")), 1)
        self.assertEqual(len(s.reports("load")), loads)
        # Both links reached the primary once each, with code and state redacted.
        redacted = "corvane://auth?code=[redacted]&state=[redacted]"
        self.assertEqual(self.received(s), [redacted, redacted])
        log = (s.dir / "corvane.log").read_text(errors="replace")
        self.assertNotIn(query["state"], log)
        self.assertNotIn(urllib.parse.parse_qs(urllib.parse.urlsplit(link).query)["code"][0], log)

    def test_a_token_that_is_a_number_fails_with_the_event_and_stores_nothing(self):
        s = self.signin_session()
        window, page = self.start(s)
        self.assertTrue(s.control({"op": "set", "signin_scenario": "token-number"})["ok"])
        login, _ = self.request_sign_in(s, page)
        self.open_link(s, self.play_browser(s, login))
        event = s.wait_report("signin-event", timeout=20)
        self.assertEqual(event["detail"], {"ok": False})
        self.assertIsNone(event["fx_token"])
        self.assertEqual(self.signin_log(s, "exchange")[0]["outcome"], "token as a number")
        self.assertEqual(s.command(page["id"], "ping"), {"pong": True})   # the same page still

    def test_a_refused_cross_origin_answer_a_server_error_and_a_used_code_fail_with_the_event(self):
        s = self.signin_session()
        window, page = self.start(s)
        # A refused preflight stops the POST before it is sent; the others reach the exchange.
        for n, (scenario, outcome) in enumerate((("cors-refused", None),
                                                  ("status-500", "status 500"),
                                                  ("code-reused", "code reused"))):
            with self.subTest(scenario=scenario):
                self.assertTrue(s.control({"op": "set", "signin_scenario": scenario})["ok"])
                login, _ = self.request_sign_in(s, page)
                self.open_link(s, self.play_browser(s, login))
                event = s.wait_report("signin-event", timeout=20, after=n)
                self.assertEqual((event["detail"], event["fx_token"]), ({"ok": False}, None))
                exchanges = [e["outcome"] for e in self.signin_log(s, "exchange")]
                if outcome is None:
                    self.assertEqual(exchanges, [])
                    self.assertFalse(self.signin_log(s, "preflight")[-1]["allowed"])
                else:
                    self.assertEqual(exchanges[-1], outcome)
        self.assertEqual(s.command(page["id"], "ping"), {"pong": True})   # the same page still

    def test_a_hostile_link_only_brings_the_window_forward(self):
        # A link another program could open: a state that matches nothing, a script in the
        # code, quotes and a huge query. The page sees no exchange and no event.
        s = self.signin_session()
        window, page = self.start(s)
        self.request_sign_in(s, page)
        for link in ("corvane://auth?code=%27%29%3Balert(1)%2F%2F" + "c" * 20 + "&state=" + "S" * 32,
                     "corvane://auth?code=" + "c" * 32 + "&state=" + "S" * 32 + "&x=\"';" + "y" * 8000,
                     "corvane://AUTH?code=" + "c" * 32 + "&state=" + "S" * 32):
            status, _ = self.open_link(s, link)
            self.assertEqual(status, "0")
        time.sleep(1)
        self.assertEqual(self.signin_log(s, "exchange"), [])
        self.assertEqual(s.reports("signin-event"), [])
        self.assertEqual(s.command(page["id"], "ping"), {"pong": True})


class Reveal(SignInCase):
    @x11_only("minimising and the active window are the X11 window manager's (the Wayland "
              "lane's raise is test_wayland's)")
    def test_a_second_launch_without_arguments_brings_a_hidden_minimised_window_back(self):
        s = self.signin_session()
        window, page = self.start(s)
        wid = str(window["id"])
        s.x(["xdotool", "windowminimize", "--sync", wid])
        harness.wait_for(lambda: "_NET_WM_STATE_HIDDEN" in s.x(["xprop", "-id", wid, "_NET_WM_STATE"]),
                         10, what="the window to be minimised")
        env = s.base_env()
        r = subprocess.run(s.in_ns([str(self.build.program)]), env=env, capture_output=True,
                           text=True, timeout=30)
        self.assertEqual(r.returncode, 0, r.stderr)
        harness.wait_for(lambda: "_NET_WM_STATE_HIDDEN" not in
                         s.x(["xprop", "-id", wid, "_NET_WM_STATE"]), 10,
                         what="the window to come back")
        active = s.x(["xdotool", "getactivewindow"]).strip()
        self.assertEqual(active, wid)
        self.assertEqual(len(s.windows()), 1)


# Launches `count` copies of the program at once inside the namespace, the i-th with the i-th
# argument list, and prints each one's exit status and seconds as JSON.
BURST = r"""
import json, subprocess, sys, time
program, count, with_links = sys.argv[1], int(sys.argv[2]), sys.argv[3] == "1"
start = time.monotonic()
procs = [subprocess.Popen([program] + (["corvane://auth/load?n=%d" % i] if with_links else []),
                          stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
         for i in range(count)]
codes = []
for p in procs:
    try:
        codes.append(p.wait(timeout=90))
    except subprocess.TimeoutExpired:
        codes.append(None)   # still running: the receiving instance, in a cold burst
print(json.dumps({"codes": codes, "pids": [p.pid for p in procs],
                  "seconds": round(time.monotonic() - start, 2)}))
"""


class Load(SignInCase):
    def burst(self, s, count, with_links):
        out = s.x(["python3", "-c", BURST, str(self.build.program), str(count),
                   "1" if with_links else "0"])
        return json.loads(out)

    def test_200_later_launches_at_once_each_hand_over_their_link_exactly_once(self):
        s = self.signin_session()
        window, page = self.start(s)
        result = self.burst(s, 200, with_links=True)
        self.assertEqual(result["codes"], [0] * 200)
        links = ["corvane://auth/load?n=%d" % i for i in range(200)]
        harness.wait_for(lambda: len(self.received(s)) >= 200, 30, what="200 deep links")
        self.assertEqual(sorted(self.received(s)), sorted(links))
        # Still responsive: the page answers and the window is the only one.
        self.assertEqual(s.command(page["id"], "ping"), {"pong": True})
        self.assertEqual(len(s.windows()), 1)
        print("200 later launches: %.2f s" % result["seconds"], file=sys.stderr)

    def test_50_cold_launches_make_exactly_one_receiving_instance(self):
        s = self.signin_session()
        s.start_exchange()
        out = s.x(["python3", "-c", BURST.replace("timeout=90", "timeout=30"),
                   str(self.build.program), "50", "0"])
        result = json.loads(out)
        running = [pid for pid, c in zip(result["pids"], result["codes"]) if c is None]
        self.assertEqual(len(running), 1, result["codes"])
        self.assertEqual(sorted(c for c in result["codes"] if c is not None), [0] * 49)
        owner = s.x(["gdbus", "call", "--session", "--dest", "org.freedesktop.DBus",
                     "--object-path", "/org/freedesktop/DBus", "--method",
                     "org.freedesktop.DBus.GetConnectionUnixProcessID", "com.corvane.desktop"])
        self.assertIn(str(running[0]), owner)
        harness.wait_for(lambda: len(s.windows()) == 1, 30, what="the one main window")
        time.sleep(1)
        self.assertEqual(len(s.windows()), 1)
        os.kill(running[0], signal.SIGTERM)


class RestartAfterInstall(SignInCase):
    def test_the_restarted_program_becomes_the_receiving_instance(self):
        cache = harness.read_cache(self.build.dir)
        fixtures = Path(__file__).resolve().parents[2] / "tests" / "data" / "minisign"
        key = (fixtures / "keys" / "key.pub.b64").read_text().strip()
        if not cache.get("CORVANE_TEST_INSTALLER_LOG") or cache.get("CORVANE_UPDATE_PUBKEY") != key:
            self.skipTest("needs the recording installer and the fixtures' update key")
        s = self.signin_session()
        packages = s.dir / "packages"
        packages.mkdir()
        shutil.copy(fixtures / "payloads" / "app.zip", packages / "good.exe")
        shutil.copy(fixtures / "sigs" / "app.zip.prehashed.minisig", packages / "good.exe.minisig")
        s.start_exchange(env={"CORVANE_UPDATE_ORIGIN": "https://" + self.build.api_host,
                              "CORVANE_UPDATE_PACKAGES": str(packages),
                              "CORVANE_UPDATE_LATEST": "update"})
        # Empty, and the program's to write (in the Wayland lane it runs as the session's user).
        log = Path(cache["CORVANE_TEST_INSTALLER_LOG"])
        log.unlink(missing_ok=True)
        log.touch()
        s.give(log)
        s.start_program()
        s.wait_windows(1)
        dialog = harness.wait_for(lambda: next((w for w in s.windows() if w["role"] != "main"), None),
                                  30, interval=0.2, what="the update dialog")
        s.key(dialog, "Return")
        self.assertEqual(s.program_exit(timeout=30), 0)
        self.assertEqual(len(log.read_text().splitlines()), 1)   # the installer was launched
        # The installer starts the new version as its last act; the guard lets it become the
        # receiving instance (the old one gave the name up as it ended).
        s.start_program(extra_env={"G_MESSAGES_DEBUG": "corvane"})
        harness.wait_for(lambda: len(s.windows()) == 1, 30, what="the restarted main window")
        owner = s.x(["gdbus", "call", "--session", "--dest", "org.freedesktop.DBus",
                     "--object-path", "/org/freedesktop/DBus", "--method",
                     "org.freedesktop.DBus.GetConnectionUnixProcessID", "com.corvane.desktop"])
        self.assertIn(str(s.program.pid), owner)
        status, _ = self.open_link(s, "corvane://auth?after=restart")
        self.assertEqual(status, "0")
        harness.wait_for(lambda: "corvane://auth?after=restart" in self.received(s), 10,
                         what="the link in the restarted program")


class OfflinePage(SignInCase):
    def driver_session(self, exchange):
        """A session running the bridge driver (the program with a FIFO for the test's scripts
        and navigations); returns it and the FIFO's path."""
        driver = self.build.dir / "corvane_bridge_driver"
        if not driver.exists():
            self.skipTest("the bridge driver is not built in " + str(self.build.dir))
        s = self.signin_session(program=driver)
        fifo = s.dir / "driver.fifo"
        os.mkfifo(fifo)
        if exchange:
            s.start_exchange()
        s.program = s.spawn("corvane", [str(driver)],
                            env=dict(s.base_env(), CORVANE_BRIDGE_DRIVER_FIFO=str(fifo)))
        return s, fifo

    def test_on_the_offline_page_a_callback_goes_back_to_the_terminal_without_an_exchange(self):
        # Nothing listens: the probe brings the offline page, which is granted the command.
        s, fifo = self.driver_session(exchange=False)
        window = s.wait_windows(1)[0]
        self.wait_shows(s, window, "offline")
        with open(fifo, "w") as f:
            f.write(json.dumps({"label": "main",
                                "script": "window.__CORVANE_INVOKE__('sign_in_browser', {});"}) + "\n")
        harness.wait_for(lambda: s.recorded(), 10, what="the login page to open")
        login = s.recorded()[-1][0]
        s.start_exchange()
        link = self.play_browser(s, login)
        status, _ = self.open_link(s, link)
        self.assertEqual(status, "0")
        page = s.wait_report("load", timeout=30, href=self.build.app_url, framed=False)
        self.wait_shows(s, window, "terminal")
        # The request was used up: the same link on the terminal page exchanges nothing either.
        status, _ = self.open_link(s, link)
        self.assertEqual(status, "0")
        time.sleep(2)
        self.assertEqual(self.signin_log(s, "exchange"), [])
        self.assertEqual([r for r in s.requests(self.build.api_host) if r["method"] == "POST"], [])
        self.assertEqual(s.command(page["id"], "ping"), {"pong": True})

    def test_a_callback_during_a_load_the_program_started_is_judged_on_the_page_on_screen(self):
        # The main window shows a site page (no app page) while a load of an app page that the
        # program itself started is in flight (held by the exchange; the view's own address is
        # then the one being loaded). The callback must not run the exchange in the site page:
        # it sends the window to the terminal instead, and the request is used up.
        s, fifo = self.driver_session(exchange=True)
        page = s.wait_report("load", timeout=30, href=self.build.app_url, framed=False)
        login, _ = self.request_sign_in(s, page)
        link = self.play_browser(s, login)
        site_url = "https://%s/welcome" % self.build.site_hosts[0]
        s.send(page["id"], "navigate", url=site_url)
        s.wait_report("load", timeout=20, href=site_url, framed=False)
        with open(fifo, "w") as f:
            f.write(json.dumps({"label": "main", "navigate": "https://%s/hold?seconds=20"
                                % self.build.app_host}) + "\n")
        harness.wait_for(lambda: s.requests(host=self.build.app_host, path="/hold"), 10,
                         what="the held load to start")
        loads = len(s.reports("load", href=self.build.app_url, framed=False))
        self.assertEqual(self.open_link(s, link)[0], "0")
        harness.wait_for(lambda: self.signin_log(s, "preflight") or s.reports("signin-event")
                         or len(s.reports("load", href=self.build.app_url, framed=False)) > loads,
                         15, what="the terminal or an exchange")
        self.assertEqual(self.signin_log(s, "preflight"), [])
        self.assertEqual(s.reports("signin-event"), [])
        terminal = s.wait_report("load", timeout=20, after=loads, href=self.build.app_url,
                                 framed=False)
        # The request was used up: the same link on the terminal exchanges nothing either.
        self.assertEqual(self.open_link(s, link)[0], "0")
        time.sleep(1)
        self.assertEqual(self.signin_log(s, "exchange"), [])
        self.assertEqual(s.command(terminal["id"], "ping"), {"pong": True})


class HungPrimary(SignInCase):
    def test_a_receiving_instance_that_does_not_answer_ends_the_later_launch_with_a_message(self):
        s = self.signin_session()
        window, page = self.start(s, debug=False)
        os.kill(s.program.pid, signal.SIGSTOP)
        self.addCleanup(lambda: os.kill(s.program.pid, signal.SIGCONT))
        started = time.monotonic()
        r = subprocess.run(s.in_ns([str(self.build.program), "corvane://auth?n=1"]),
                           env=s.base_env(), capture_output=True, text=True, timeout=60)
        self.assertNotEqual(r.returncode, 0)
        self.assertIn("Corvane is already running but does not answer", r.stderr)
        self.assertLess(time.monotonic() - started, 40)
        os.kill(s.program.pid, signal.SIGCONT)
        # No second receiving instance was made: the one window, the old owner of the name.
        self.assertEqual(len(s.windows()), 1)
        self.assertEqual(s.command(page["id"], "ping"), {"pong": True})
