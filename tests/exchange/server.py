#!/usr/bin/env python3
"""The stand-in exchange: one threaded HTTPS server for every host the test build talks to.

It answers for the application host, the two site hosts, the API host and a third-party host,
routing by the Host header, on as many addresses as it is given (port 443 inside a network
namespace the tests create, any port for local runs). Python's standard library only.

What it serves:
  application host  /terminal   the terminal test page (guard links, a third-party iframe, a
                                place for the bridge demo buttons)
                    /login?desktop=1&challenge=…&state=…   the desktop sign-in's login page
                                (tests/exchange/signin_routes.py)
                    /           the root: a small page, status settable (see "set" below)
  site hosts        /welcome    a page on the exchange's site
  API host and
  third-party host  /frame      the cross-origin page the terminal page shows in its iframe
  API host          /downloads/desktop/...   tests/exchange/update_routes.py, when present
                    POST /api/v1/auth/desktop/exchange   the sign-in's code exchange
  every host        /__agent.js   the test agent every test page runs (tests drive pages with it)
                    /hold?seconds=S   answers "held" after S seconds (at most 30): a live
                                  request a test keeps open while it acts on the page
                    /__report     POST: a page's report, written to the log
                    /__agent/next?id=I&after=N  long poll: instance I's first command
                                  with a seq above N
  the trading page  tests/exchange/market.py: /trade on the application host (and /terminal
                    with --terminal-page trade), its candles and WebSocket feed on the API host
Anything else is answered 404 (or 421 for a host it does not serve) and logged all the same.

Connections are kept alive as a real exchange's are (HTTP/1.1 persistent connections, ended by
the server only after IDLE_SECONDS without a request). The engine's HTTP library sends every
request with a method that is not idempotent (the pages' POST reports) on a new connection of
its own, so such requests cost a TLS handshake each; GETs share connections.

The request log is a JSON-lines file (--log). Every accepted connection is a line
  {"kind": "connection", "id": N, "local": "addr:port", "peer": ...}, its end another
  {"kind": "connection-closed", "id": N, "requests": count, "seconds": ..., "end": who},
every request one more
  {"kind": "request", "t": ..., "host": ..., "method": ..., "path": ..., "query": ...,
   "headers": {...}, "local": "addr:port", "conn": N, "nth": its number on that connection}
and every page report one more line {"kind": "report", "host": ..., "report": {...}}.

Control: a Unix socket (--control) taking one JSON object per line and answering one line:
  {"op": "command", "target": INSTANCE, "command": {"op": ..., "seq": N, ...}}
                                   queue a command for a page (seq: increasing per instance)
  {"op": "set", "root_status": 500}                         change the root's status
  {"op": "set", "terminal_page": "trade", "trade_popouts": 2}  what /terminal serves, and how
                                   many chart windows the trading page opens once loaded
  {"op": "set", "signin_scenario": "token-number"}          the exchange's scenario
An outage is simulated by stopping the process and starting it again (same log file).

The test agent: every page that includes /__agent.js reports "load" with a random instance id,
its address, origin and whether it is framed, then long-polls /__agent/next for commands:
  navigate {url}    location.href = url          replace {url}   location.replace(url)
  open {url}        window.open(url)             back            history.back()
  click {id}        element.click()              rect {id}       the element's box
  opener {id, url}  a button that calls window.open(url) when clicked (a real click is a gesture)
  ping              answers "pong"               fetch {url, mode}   a fetch, reports outcome
Each command carries "seq"; the page answers with a report {"event": "done", "seq": ...}.
"""

import argparse
import fcntl
import http.server
import json
import os
import socketserver
import ssl
import subprocess
import sys
import threading
import time
import urllib.parse
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
from signin_routes import EXCHANGE_PATH, SignInRoutes  # noqa: E402 (beside this file)

HERE = Path(__file__).resolve().parent
# How long a kept-alive connection may sit without a request before the server ends it.
IDLE_SECONDS = 60
PAGES = HERE / "pages"

# Headers that show how the engine sent a request; everything else is left out of the log.
LOGGED_HEADERS = ("origin", "referer", "sec-fetch-dest", "sec-fetch-mode", "sec-fetch-site",
                  "user-agent", "content-type", "cache-control", "pragma", "accept-language", "connection")


def make_certificate(cert_path, key_path, hosts, days=30):
    """Writes a self-signed certificate whose names are `hosts`, and its key.

    Written beside the target and renamed into place, so a reader sees a whole file."""
    cert_path, key_path = Path(cert_path), Path(key_path)
    cert_path.parent.mkdir(parents=True, exist_ok=True)
    tmp_cert = cert_path.with_name(cert_path.name + ".new")
    tmp_key = key_path.with_name(key_path.name + ".new")
    san = ",".join("DNS:" + h for h in hosts)
    subprocess.run(
        ["openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
         "-nodes", "-days", str(days), "-subj", "/CN=" + hosts[0],
         "-addext", "subjectAltName=" + san,
         "-addext", "basicConstraints=critical,CA:FALSE",
         "-addext", "extendedKeyUsage=serverAuth",
         "-keyout", str(tmp_key), "-out", str(tmp_cert)],
        check=True, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    os.replace(tmp_key, key_path)
    os.replace(tmp_cert, cert_path)


def ensure_certificate(cert_path, key_path, hosts):
    """Makes the certificate and its key unless a usable pair is there; True when it made them.

    Runs that start at once (end-to-end modules side by side, the run command) share the pair:
    the check and the making are done under a lock beside it, so one run makes it and the others
    use that one, never a key of one run with the certificate of another."""
    cert_path = Path(cert_path)
    cert_path.parent.mkdir(parents=True, exist_ok=True)
    with open(cert_path.with_name(cert_path.name + ".lock"), "w") as lock:
        fcntl.flock(lock, fcntl.LOCK_EX)
        if certificate_usable(cert_path, key_path, hosts):
            return False
        make_certificate(cert_path, key_path, hosts)
        return True


def certificate_usable(cert_path, key_path, hosts):
    """True when the certificate exists, names every host and is valid for another day."""
    if not (Path(cert_path).is_file() and Path(key_path).is_file()):
        return False
    if subprocess.run(["openssl", "x509", "-checkend", "86400", "-noout", "-in", str(cert_path)],
                      stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL).returncode != 0:
        return False
    text = subprocess.run(["openssl", "x509", "-noout", "-ext", "subjectAltName", "-in",
                           str(cert_path)], capture_output=True, text=True).stdout
    return all("DNS:" + h in text for h in hosts)


class Hosts:
    def __init__(self, app, api, site, thirdparty):
        self.app, self.api, self.site, self.thirdparty = app, api, site, thirdparty
        self.www = "www." + site

    def all(self):
        return [self.app, self.site, self.www, self.api, self.thirdparty]


class Exchange:
    """State shared by every connection: the log, the command queues, the settings."""

    def __init__(self, hosts, log_path, frame_url):
        self.hosts = hosts
        self.frame_url = frame_url
        self.log_file = open(log_path, "a", buffering=1, encoding="utf-8")
        self.log_lock = threading.Lock()
        # Commands per page instance, kept (they are few) so that one handed to a poll whose
        # connection had already gone is handed again to the page's next poll.
        self.commands = {}
        self.commands_changed = threading.Condition()
        self.root_status = 200
        self.update_routes = load_update_routes()
        self.connection_count = 0
        # The trading page: served at /terminal too when asked (--terminal-page trade), and how
        # many chart windows it opens from the main window once loaded.
        self.terminal_page = "test"
        self.trade_popouts = 0
        self.market = load_market(self)
        self.signin = SignInRoutes(hosts.app, self.log)

    def open_connection(self, sock, peer):
        """Logs a connection the servers accepted and makes it the thread's current one; its
        requests are counted on it (see close_connection)."""
        with self.log_lock:
            self.connection_count += 1
            number = self.connection_count
        conn = {"id": number, "requests": 0, "opened": time.monotonic(), "end": "error"}
        self.log({"kind": "connection", "id": number, "local": "%s:%d" % sock.getsockname()[:2],
                   "peer": peer})
        _current.conn = conn
        return conn

    def close_connection(self, conn):
        """Logs a connection's end: how many requests it carried, how long it stayed open and who
        ended it ("client": the peer closed it, "server": a response closed it, "idle": the
        server's idle limit, "error": TLS or socket failure)."""
        _current.conn = None
        self.log({"kind": "connection-closed", "id": conn["id"], "requests": conn["requests"],
                  "seconds": round(time.monotonic() - conn["opened"], 3), "end": conn["end"]})

    def log(self, entry):
        entry["t"] = time.time()
        line = json.dumps(entry, ensure_ascii=False)
        with self.log_lock:
            self.log_file.write(line + "\n")
            self.log_file.flush()

    def add_command(self, instance, command):
        with self.commands_changed:
            self.commands.setdefault(instance, []).append(command)
            self.commands_changed.notify_all()

    def next_command(self, instance, after, timeout):
        """The first command for `instance` with a seq above `after`, waiting up to `timeout`."""
        def pending():
            return next((c for c in self.commands.get(instance, []) if c.get("seq", 0) > after),
                        None)
        with self.commands_changed:
            self.commands_changed.wait_for(lambda: pending() is not None, timeout)
            return pending()

    def control(self, request):
        op = request.get("op")
        if op == "command":
            self.add_command(str(request["target"]), request["command"])
            return {"ok": True}
        if op == "set":
            if "root_status" in request:
                self.root_status = int(request["root_status"])
            if "terminal_page" in request:
                self.terminal_page = str(request["terminal_page"])
            if "trade_popouts" in request:
                self.trade_popouts = max(0, min(8, int(request["trade_popouts"])))
            if "signin_scenario" in request:
                try:
                    self.signin.set_scenario(request["signin_scenario"])
                except ValueError as e:
                    return {"ok": False, "error": str(e)}
            return {"ok": True}
        if op == "ping":
            return {"ok": True}
        return {"ok": False, "error": "unknown op"}


def load_market(exchange):
    """The trading page's routes (tests/exchange/market.py)."""
    sys.path.insert(0, str(HERE))
    try:
        import market  # noqa: E402 (found beside this file)
    finally:
        sys.path.pop(0)
    return market.Market(exchange)


def load_update_routes():
    """The update helper's routes for the API host (tests/exchange/update_routes.py), when that
    file exists: `route(path, query) -> (status, headers, body)` or None, where headers is a
    dict without Content-Length and body is bytes or an iterator of bytes written with its
    `send_body(wfile, path, body)` (which notes whether the client took a streamed body whole).
    Its context (origin, packages folder, scenario of latest.json) comes from the environment
    variables CORVANE_UPDATE_ORIGIN, CORVANE_UPDATE_PACKAGES and CORVANE_UPDATE_LATEST."""
    path = HERE / "update_routes.py"
    if not path.is_file():
        return None
    sys.path.insert(0, str(HERE))
    try:
        import update_routes  # noqa: E402 (optional, found beside this file)
    finally:
        sys.path.pop(0)
    return update_routes


def page(name, **values):
    text = (PAGES / name).read_text(encoding="utf-8")
    for key, value in values.items():
        text = text.replace("{{" + key + "}}", value)
    return text.encode("utf-8")


# The connection the current thread serves: set by the servers before a handler runs.
_current = threading.local()


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    server_version = "CorvaneStandIn/1"

    @property
    def exchange(self):
        return self.server.exchange

    def log_message(self, *args):   # the JSON log is the record; keep stderr quiet
        pass

    def handle_one_request(self):
        self.raw_requestline = None
        super().handle_one_request()
        conn = getattr(_current, "conn", None)
        if self.close_connection and conn is not None:
            # An empty line is the peer's end of stream; no line at all, the idle limit.
            conn["end"] = ("client" if self.raw_requestline == b"" else
                           "idle" if self.raw_requestline is None else "server")

    def do_GET(self):
        self.handle_any()

    def do_HEAD(self):
        self.handle_any()

    def do_POST(self):
        self.handle_any()

    def do_OPTIONS(self):
        self.handle_any()

    def handle_any(self):
        host = (self.headers.get("Host") or "").split(":")[0].lower()
        parts = urllib.parse.urlsplit(self.path)
        path, query = parts.path, urllib.parse.parse_qs(parts.query)
        length = int(self.headers.get("Content-Length") or 0)
        body = self.rfile.read(length) if length else b""
        local = "%s:%d" % self.connection.getsockname()[:2]
        conn = getattr(_current, "conn", None)
        if conn is not None:
            conn["requests"] += 1
        self.exchange.log({
            "kind": "request", "host": host, "method": self.command, "path": path,
            "query": parts.query, "local": local,
            "conn": conn["id"] if conn else None, "nth": conn["requests"] if conn else None,
            "headers": {k: v for k, v in self.headers.items() if k.lower() in LOGGED_HEADERS},
        })
        if self.command == "OPTIONS":
            if host == self.exchange.hosts.api and path == EXCHANGE_PATH:
                return self.answer_raw(*self.exchange.signin.preflight(self.headers.get("Origin")),
                                       cors=False)
            return self.answer(204, b"", "text/plain")
        if path == "/__report" and self.command == "POST":
            try:
                report = json.loads(body.decode("utf-8"))
            except ValueError:
                return self.answer(400, b"bad report", "text/plain")
            self.exchange.log({"kind": "report", "host": host, "report": report})
            return self.answer(204, b"", "text/plain")
        if path == "/__agent.js":
            return self.answer(200, page("agent.js"), "text/javascript")
        if path == "/__agent/next":
            after = int(query.get("after", ["0"])[0] or 0)
            return self.next_command(query.get("id", [""])[0], after)
        if path == "/hold":
            try:
                seconds = min(30.0, max(0.0, float(query.get("seconds", ["0"])[0])))
            except ValueError:
                return self.answer(400, b"bad seconds", "text/plain")
            time.sleep(seconds)
            return self.answer(200, b"held", "text/plain")
        if path == "/attachment":
            # A file the browser saves rather than shows, on every host.
            name = query.get("name", ["report.csv"])[0]
            body = b"time,price\n1,100\n" * 64
            return self.answer_raw(200, {"Content-Type": "application/octet-stream",
                                         "Content-Disposition": 'attachment; filename="%s"' % name},
                                   body)
        h = self.exchange.hosts
        if isinstance(self.server, PlainServer) and host in (h.app, h.site, h.www, h.api):
            # The exchange's hosts are https only; a plain request is logged and refused.
            return self.answer(404, b"https only", "text/plain")
        if host == h.app:
            if path == "/login" and self.command == "GET":
                return self.answer_raw(*self.exchange.signin.login(parts.query), cors=False)
            return self.app_host(path, query)
        if host in (h.site, h.www):
            if path in ("/", "/welcome"):
                return self.answer(200, page("site.html", HOST=host, APP_HOST=h.app), "text/html")
            return self.answer(404, b"not found", "text/plain")
        if host == h.thirdparty or isinstance(self.server, PlainServer):
            if path == "/frame":
                return self.answer(200, page("frame.html", HOST=host), "text/html")
            return self.answer(404, b"not found", "text/plain")
        if host == h.api:
            if path == EXCHANGE_PATH and self.command == "POST":
                return self.answer_raw(*self.exchange.signin.exchange(self.headers.get("Origin"), body),
                                       cors=False)
            return self.api_host(path, parts.query)
        return self.answer(421, b"not served here", "text/plain")

    def app_host(self, path, query=None):
        h = self.exchange.hosts
        if path == "/terminal" and self.exchange.terminal_page == "trade":
            path = "/trade"
        if self.exchange.market.app_route(self, path):
            return
        if path == "/terminal":
            return self.answer(200, page(
                "terminal.html", APP_HOST=h.app, SITE_HOST=h.site, WWW_HOST=h.www,
                API_HOST=h.api, FRAME_URL=self.frame_url(query),
                THIRDPARTY_HOST=h.thirdparty), "text/html")
        if path == "/":
            return self.answer(self.exchange.root_status, page("root.html"), "text/html")
        return self.answer(404, b"not found", "text/plain")

    def frame_url(self, query):
        """The terminal page's frame; a benchmark's chart page (agent.js) gets a frame that holds
        no long poll either."""
        url = self.exchange.frame_url
        if query and "bench-chart" in query:
            url += ("&" if "?" in url else "?") + "bench-chart=frame"
        return url

    def api_host(self, path, query):
        if path == "/frame":   # the terminal page's cross-origin frame (see --frame-url)
            return self.answer(200, page("frame.html", HOST=self.exchange.hosts.api), "text/html")
        if self.exchange.market.api_route(self, path, urllib.parse.parse_qs(query)):
            return
        routes = self.exchange.update_routes
        if routes is not None and path.startswith("/downloads/desktop/"):
            answer = routes.route(path, query)
            if answer is not None:
                status, headers, body = answer
                return self.answer_raw(status, headers, body,
                                       write=lambda b: routes.send_body(self.wfile, path, b))
        return self.answer(404, b"not found", "text/plain")

    def next_command(self, instance, after):
        """Long poll: hand the page its next command, or 204 after a while so it asks again."""
        command = self.exchange.next_command(instance, after, timeout=20)
        if command is None:
            return self.answer(204, b"", "text/plain")
        return self.answer(200, json.dumps(command).encode(), "application/json")

    def answer(self, status, body, content_type):
        self.answer_raw(status, {"Content-Type": content_type + "; charset=utf-8"
                                 if content_type.startswith("text/") else content_type}, body)

    def answer_raw(self, status, headers, body, write=None, cors=True):
        try:
            self.send_response(status)
            self.send_header("Cache-Control", "no-store")
            if cors:
                self.send_header("Access-Control-Allow-Origin", "*")
            for k, v in headers.items():
                self.send_header(k, v)
            if isinstance(body, (bytes, bytearray)):
                self.send_header("Content-Length", str(len(body)))
                self.end_headers()
                if self.command != "HEAD":
                    self.wfile.write(body)
            else:   # an iterator: streamed, the connection closes at its end
                self.send_header("Connection", "close")
                self.close_connection = True
                self.end_headers()
                if write is not None:
                    write(body)
                else:
                    for chunk in body:
                        self.wfile.write(chunk)
        except (BrokenPipeError, ConnectionResetError, ssl.SSLError):
            self.close_connection = True


class TLSServer(socketserver.ThreadingMixIn, http.server.HTTPServer):
    """HTTPS on one address; the TLS handshake runs in the connection's own thread, so a
    client that never finishes it does not hold up the others."""
    daemon_threads = True
    allow_reuse_address = True

    def __init__(self, address, exchange, context):
        self.exchange = exchange
        self.context = context
        super().__init__(address, Handler)

    def finish_request(self, request, client_address):
        request.settimeout(30)
        conn = self.exchange.open_connection(request, client_address[0])
        try:
            try:
                tls = self.context.wrap_socket(request, server_side=True)
            except (ssl.SSLError, OSError) as e:
                self.exchange.log({"kind": "tls-error", "id": conn["id"],
                                   "peer": client_address[0], "error": str(e)})
                return
            tls.settimeout(IDLE_SECONDS)
            try:
                self.RequestHandlerClass(tls, client_address, self)
            except (ssl.SSLError, OSError):
                pass
            finally:
                try:
                    tls.close()
                except OSError:
                    pass
        finally:
            self.exchange.close_connection(conn)

    def handle_error(self, request, client_address):
        pass


class PlainServer(socketserver.ThreadingMixIn, http.server.HTTPServer):
    """Plain HTTP on one address, for pages a browser treats as potentially trustworthy
    without TLS (loopback addresses)."""
    daemon_threads = True
    allow_reuse_address = True

    def __init__(self, address, exchange):
        self.exchange = exchange
        super().__init__(address, Handler)

    def finish_request(self, request, client_address):
        request.settimeout(IDLE_SECONDS)
        conn = self.exchange.open_connection(request, client_address[0])
        try:
            super().finish_request(request, client_address)
        finally:
            self.exchange.close_connection(conn)

    def handle_error(self, request, client_address):
        pass


class ControlServer(socketserver.ThreadingMixIn, socketserver.UnixStreamServer):
    daemon_threads = True


class ControlHandler(socketserver.StreamRequestHandler):
    def handle(self):
        for line in self.rfile:
            try:
                answer = self.server.exchange.control(json.loads(line))
            except (ValueError, KeyError) as e:
                answer = {"ok": False, "error": str(e)}
            self.wfile.write((json.dumps(answer) + "\n").encode())


POLL_SECONDS = 0.1


def parse_listen(text):
    addr, _, port = text.rpartition(":")
    return addr, int(port)


def main(argv=None):
    p = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    p.add_argument("--listen", action="append", required=True, metavar="ADDR:PORT")
    p.add_argument("--listen-http", action="append", default=[], metavar="ADDR:PORT",
                   help="also serve plain HTTP here")
    p.add_argument("--cert", required=True)
    p.add_argument("--key", required=True)
    p.add_argument("--log", required=True)
    p.add_argument("--control", help="Unix socket path for control requests")
    p.add_argument("--ready", help="file written once every address listens")
    p.add_argument("--app-host", default="terminal.corvane.example")
    p.add_argument("--api-host", default="api.corvane.example")
    p.add_argument("--site-domain", default="corvane.example")
    p.add_argument("--thirdparty-host", default="thirdparty.example")
    # The test build's web views trust the stand-in's certificate only for the exchange's own
    # hosts, so by default the frame comes from the API host: another origin, on another address.
    p.add_argument("--frame-url", help="address of the terminal page's cross-origin iframe "
                   "(default: https://API_HOST/frame)")
    p.add_argument("--terminal-page", choices=("test", "trade"), default="test",
                   help="what /terminal serves: the test page (default) or the trading page")
    p.add_argument("--trade-popouts", type=int, default=0, metavar="N",
                   help="chart windows the trading page opens from the main window")
    args = p.parse_args(argv)

    hosts = Hosts(args.app_host, args.api_host, args.site_domain, args.thirdparty_host)
    exchange = Exchange(hosts, args.log,
                        args.frame_url or "https://%s/frame" % args.api_host)
    exchange.control({"op": "set", "terminal_page": args.terminal_page,
                      "trade_popouts": args.trade_popouts})
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(args.cert, args.key)
    context.set_alpn_protocols(["http/1.1"])

    servers = [TLSServer(parse_listen(a), exchange, context) for a in args.listen]
    servers += [PlainServer(parse_listen(a), exchange) for a in args.listen_http]
    if args.control:
        try:
            os.unlink(args.control)
        except FileNotFoundError:
            pass
        control = ControlServer(args.control, ControlHandler)
        control.exchange = exchange
        servers.append(control)
    # Each server's loop looks for the end every POLL_SECONDS.
    threads = [threading.Thread(target=s.serve_forever, kwargs={"poll_interval": POLL_SECONDS},
                                daemon=True) for s in servers]
    for t in threads:
        t.start()
    if args.ready:
        Path(args.ready).write_text(str(os.getpid()))
    stop = threading.Event()
    import signal
    signal.signal(signal.SIGTERM, lambda *_: stop.set())
    signal.signal(signal.SIGINT, lambda *_: stop.set())
    stop.wait()
    # Every loop is told at once, so the exchange ends within one poll, not one per server
    # (every test session ends it, some more than once).
    enders = [threading.Thread(target=s.shutdown) for s in servers]
    for t in enders:
        t.start()
    for t in enders:
        t.join()
    for s in servers:
        s.server_close()
    return 0


if __name__ == "__main__":
    sys.exit(main())
