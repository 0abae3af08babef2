"""The stand-in's desktop sign-in: the login page a desktop sign-in opens in the browser, and the
code exchange the main window's page posts to.

  application host  GET /login?desktop=1&challenge=C&state=S
                    what a real login page does once the user has signed in: issues a one-time
                    code bound to the challenge and answers 302 to corvane://auth?code=…&state=S
                    (400 when desktop is not 1 or the challenge is not 43 base64url characters)
  API host          POST /api/v1/auth/desktop/exchange  {"code": …, "verifier": …}
                    200 {"token": …} once per code when base64url(SHA-256(verifier)) is the
                    code's challenge; 400 {"error": …} otherwise. CORS for the application
                    host's origin only (preflight included).

Scenarios (control op {"op": "set", "signin_scenario": NAME}): "ok" (the default),
"token-number" (200 with a number as the token), "status-500", "cors-refused" (no CORS headers,
so the page's fetch fails), "code-reused" (every code counts as used already).
Each issue and each exchange is logged: {"kind": "signin", "event": "login"|"exchange", …}.
"""

import base64
import hashlib
import json
import re
import secrets
import threading
import urllib.parse

EXCHANGE_PATH = "/api/v1/auth/desktop/exchange"
SCENARIOS = ("ok", "token-number", "status-500", "cors-refused", "code-reused")
_TOKEN = re.compile(r"^[A-Za-z0-9_-]+$")


def _b64url(data):
    return base64.urlsafe_b64encode(data).rstrip(b"=").decode("ascii")


class SignInRoutes:
    def __init__(self, app_host, log):
        self.origin = "https://" + app_host
        self.log = log
        self.scenario = "ok"
        self.codes = {}   # code -> {"challenge": …, "used": bool}
        self.lock = threading.Lock()

    def set_scenario(self, name):
        if name not in SCENARIOS:
            raise ValueError("unknown sign-in scenario " + repr(name))
        self.scenario = name

    # --- application host ----------------------------------------------------------------------
    def login(self, query):
        """(status, headers, body) for /login."""
        q = urllib.parse.parse_qs(query, keep_blank_values=True)
        desktop = q.get("desktop", [""])[0]
        challenge = q.get("challenge", [""])[0]
        state = q.get("state", [""])[0]
        if desktop != "1" or len(challenge) != 43 or not _TOKEN.match(challenge) or not state:
            self.log({"kind": "signin", "event": "login", "refused": True, "query": query})
            return 400, {"Content-Type": "text/plain; charset=utf-8"}, b"not a desktop sign-in"
        code = secrets.token_urlsafe(24)   # 32 characters
        with self.lock:
            self.codes[code] = {"challenge": challenge, "used": False}
        link = "corvane://auth?" + urllib.parse.urlencode({"code": code, "state": state})
        self.log({"kind": "signin", "event": "login", "code": code, "challenge": challenge,
                  "state": state, "location": link})
        return 302, {"Location": link, "Content-Type": "text/plain; charset=utf-8"}, b"signed in"

    # --- API host ------------------------------------------------------------------------------
    def cors_headers(self, request_origin):
        if self.scenario == "cors-refused" or request_origin != self.origin:
            return {}
        return {"Access-Control-Allow-Origin": self.origin, "Vary": "Origin"}

    def preflight(self, request_origin):
        headers = self.cors_headers(request_origin)
        if headers:
            headers.update({"Access-Control-Allow-Methods": "POST",
                            "Access-Control-Allow-Headers": "Content-Type",
                            "Access-Control-Max-Age": "0"})
        self.log({"kind": "signin", "event": "preflight", "origin": request_origin,
                  "allowed": bool(headers)})
        return 204, headers, b""

    def exchange(self, request_origin, body):
        """(status, headers, body) for a POST of the exchange."""
        headers = self.cors_headers(request_origin)
        headers["Content-Type"] = "application/json"
        entry = {"kind": "signin", "event": "exchange", "origin": request_origin,
                 "scenario": self.scenario}
        try:
            request = json.loads(body.decode("utf-8"))
            code, verifier = request["code"], request["verifier"]
            if not isinstance(code, str) or not isinstance(verifier, str):
                raise TypeError
        except (ValueError, KeyError, TypeError):
            entry["outcome"] = "bad request"
            self.log(entry)
            return 400, headers, b'{"error":"bad_request"}'
        entry["code"] = code
        with self.lock:
            issued = self.codes.get(code)
            matches = issued is not None and \
                _b64url(hashlib.sha256(verifier.encode("ascii", "replace")).digest()) == issued["challenge"]
            entry["verifier_matches"] = matches
            if issued is None or not matches:
                outcome, status, answer = "refused", 400, b'{"error":"invalid_grant"}'
            elif issued["used"] or self.scenario == "code-reused":
                outcome, status, answer = "code reused", 400, b'{"error":"code_used"}'
            else:
                issued["used"] = True
                if self.scenario == "status-500":
                    outcome, status, answer = "status 500", 500, b'{"error":"server"}'
                elif self.scenario == "token-number":
                    outcome, status, answer = "token as a number", 200, b'{"token":12345}'
                else:
                    token = "tok-" + secrets.token_urlsafe(18)
                    entry["token"] = token
                    outcome, status, answer = "token", 200, json.dumps({"token": token}).encode()
        entry["outcome"] = outcome
        self.log(entry)
        return status, headers, answer
