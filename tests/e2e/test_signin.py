"""Browser sign-in, single instance and deep links on the real engine and the real desktop
mechanisms: the installed desktop entry is the default handler of corvane: links in the test's
XDG folders, links are opened with `gio open` (which starts the handler as a desktop would), the
second process hands over on the session bus and exits, and the page in the main window posts
the exchange to the stand-in.

Each launch through the entry runs a wrapper that records the launch's exit status; the primary
runs with G_MESSAGES_DEBUG=corvane, so its stderr lists every deep link it received (redacted)."""

import os
import shutil
import subprocess
import time
import urllib.parse

import harness
from e2e_case import SessionCase

ENTRY = "com.corvane.desktop.desktop"
SOURCE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "app", ENTRY)
WRAPPER = """#!/bin/sh
"{program}" "$@"
status=$?
printf '%s %s\\n' "$status" "$*" >> "{exits}"
exit $status
"""


class SignInCase(SessionCase):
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

    def test_a_refused_cross_origin_answer_fails_with_the_event(self):
        s = self.signin_session()
        window, page = self.start(s)
        self.assertTrue(s.control({"op": "set", "signin_scenario": "cors-refused"})["ok"])
        login, _ = self.request_sign_in(s, page)
        self.open_link(s, self.play_browser(s, login))
        event = s.wait_report("signin-event", timeout=20)
        self.assertEqual((event["detail"], event["fx_token"]), ({"ok": False}, None))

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
