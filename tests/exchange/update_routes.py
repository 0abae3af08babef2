#!/usr/bin/env python3
"""Update routes of the stand-in exchange: the manifest scenarios and the signed packages.

The stand-in exchange (server.py) mounts these routes under the API host's path
"/downloads/desktop/"; run as a script, this module is also a small HTTPS server of its own
on 127.0.0.1 for the updater's unit tests and benchmarks (it prints "port N" once listening).

    route(path, query) -> (status, headers, body) or None
        what server.py calls: `path` is the whole request path, headers come as a dict without
        Content-Length (server.py frames bodies itself). The context comes from the environment:
        CORVANE_UPDATE_ORIGIN (the API host's origin, e.g. "https://api.corvane.example"),
        CORVANE_UPDATE_PACKAGES (the folder of signed packages) and CORVANE_UPDATE_LATEST (the
        scenario "latest.json" serves; "none" when unset, so a session that did not ask for an
        update sees no update dialog), or from configure().

    answer(path, context, request_headers) -> (status, headers, body) or None

  path             the request path after "/downloads/desktop/", without the query
  context          a Context: the origin clients reach this server at (for package addresses in
                   manifests), the folder of packages and which scenario "latest.json" serves
  request_headers  a mapping of the request's headers (case-insensitive names)
  status, headers  the status code and a list of (name, value) pairs
  body             bytes, or an iterator of bytes chunks: a streamed body. Write it with
                   send_body(), which notes in STREAMS whether the client took all of it.

Paths:
  latest.json                     the scenario named by context.latest ("update" by default)
  scenario/update.json            version "v0.2.0" with "platforms" entries for linux-x86_64,
                                  windows-x86_64 (packages/plain.exe) and windows-x86_64-nsis
                                  (packages/good.exe); notes and an RFC 3339 pub_date
  scenario/none.json              version "0.1.0": no update
  scenario/204                    status 204 followed by a 64 MiB streamed body nobody may read
  scenario/404                    status 404
  scenario/500                    status 500 with a 64 MiB streamed body nobody may read
  scenario/flat.json              flat form: "name" "0.3.0", top-level url and signature
  scenario/platforms.json         only a windows-x86_64-msi entry: no fitting key for nsis/linux
  scenario/bad-pub-date.json      pub_date "2024-13-01T00:00:00Z"
  scenario/not-json.json          a body that is not JSON
  scenario/redirect               302 to scenario/update.json
  scenario/redirect-http          302 to an http: address (must be refused)
  scenario/bad-signature.json     version 0.2.0, every entry points at tampered/good.exe
  scenario/package-404.json       version 0.2.0, every entry points at packages/absent.exe
  scenario/huge.json              a manifest streamed without a Content-Length: 64 MiB of spaces
                                  before the JSON (to be cut at the client's cap)
  scenario/huge-length.json       the same with a Content-Length of 400 MiB
  scenario/nul.json               scenario/update.json followed by a NUL byte and garbage
  scenario/long-version.json      version "0.2.0-" followed by 5,000 letters
  scenario/short.json             a Content-Length 100 bytes longer than the body sent
  scenario/huge-package.json      version 0.2.0, every entry points at big/setup.exe
  scenario/deb.json               the Debian package offer described by the packages folder's
                                  offer.json (read at each request), {"version": V, "package":
                                  FILE, "route": ROUTE}: version V with one entry,
                                  linux-x86_64-deb, for ROUTE/FILE ("packages" when no route is
                                  named) signed by FILE.minisig; 404 while there is no offer.json
  big/NAME                        Content-Length 3 GiB, "MZ" and a stream of zeros
  short/NAME                      packages/NAME with a Content-Length 10 bytes too long
  half/NAME                       packages/NAME with its whole Content-Length, but the
                                  connection is closed after half of its bytes
  packages/NAME                   the file NAME of the packages folder (404 when absent); its
                                  signature in manifests is the Base64 of NAME.minisig
  tampered/NAME                   the same bytes with one bit of the middle byte flipped
  __streams                       JSON list of the streamed bodies: {"path", "sent", "complete"}
  __requests                      JSON list of the requests: {"path", "accept", "user_agent"}
"""

import argparse
import base64
import http.server
import json
import os
import socket
import ssl
import sys
import threading

STREAM_SIZE = 64 * 1024 * 1024
CHUNK = 1024 * 1024

_lock = threading.Lock()
STREAMS = []
REQUESTS = []


class Context:
    def __init__(self, origin, packages_dir, latest="update"):
        self.origin = origin.rstrip("/")
        self.packages_dir = packages_dir
        self.latest = latest

    def address(self, path):
        return self.origin + "/downloads/desktop/" + path


def _json(status, value):
    body = json.dumps(value).encode()
    return status, [("Content-Type", "application/json"), ("Content-Length", str(len(body)))], body


def _signature(context, name):
    path = os.path.join(context.packages_dir, os.path.basename(name) + ".minisig")
    try:
        with open(path, "rb") as f:
            return base64.b64encode(f.read()).decode()
    except OSError:
        return ""


def _entry(context, path):
    return {"url": context.address(path), "signature": _signature(context, path)}


def _stream(total):
    chunk = b"x" * CHUNK
    sent = 0
    while sent < total:
        n = min(CHUNK, total - sent)
        yield chunk[:n]
        sent += n


def _manifest(context, name):
    if name == "update.json":
        return {
            "version": "v0.2.0",
            "notes": "Faster charts.",
            "pub_date": "2025-01-15T10:00:00Z",
            "platforms": {
                "linux-x86_64": _entry(context, "packages/good.exe"),
                "windows-x86_64": _entry(context, "packages/plain.exe"),
                "windows-x86_64-nsis": _entry(context, "packages/good.exe"),
            },
        }
    if name == "deb.json":
        try:
            with open(os.path.join(context.packages_dir, "offer.json")) as f:
                offer = json.load(f)
        except (OSError, ValueError):
            return None
        package = os.path.basename(offer["package"])
        route = offer.get("route", "packages")
        entry = {"url": context.address(route + "/" + package), "signature": _signature(context, package)}
        return {"version": offer["version"], "platforms": {"linux-x86_64-deb": entry}}
    if name == "none.json":
        return {"version": "0.1.0", "url": context.address("packages/good.exe"), "signature": ""}
    if name == "flat.json":
        entry = _entry(context, "packages/good.exe")
        return {"name": "0.3.0", "url": entry["url"], "signature": entry["signature"]}
    if name == "platforms.json":
        return {"version": "0.2.0", "platforms": {"windows-x86_64-msi": _entry(context, "packages/package.msi")}}
    if name == "bad-pub-date.json":
        return {"version": "0.2.0", "pub_date": "2024-13-01T00:00:00Z",
                "url": context.address("packages/good.exe"), "signature": ""}
    if name == "long-version.json":
        return {"version": "0.2.0-" + "a" * 5000, "url": context.address("packages/good.exe"), "signature": ""}
    if name == "huge-package.json":
        entry = {"url": context.address("big/setup.exe"), "signature": _signature(context, "good.exe")}
        return {"version": "0.2.0", "url": entry["url"], "signature": entry["signature"],
                "platforms": {"linux-x86_64": entry, "windows-x86_64": entry}}
    if name in ("bad-signature.json", "package-404.json"):
        target = "tampered/good.exe" if name == "bad-signature.json" else "packages/absent.exe"
        entry = {"url": context.address(target), "signature": _signature(context, "good.exe")}
        return {"version": "0.2.0", "url": entry["url"], "signature": entry["signature"],
                "platforms": {"linux-x86_64": entry, "windows-x86_64": entry}}
    return None


def _package(context, name, tampered):
    if "/" in name or name.startswith("."):
        return None
    path = os.path.join(context.packages_dir, name)
    if not os.path.isfile(path):
        return None
    size = os.path.getsize(path)
    headers = [("Content-Type", "application/octet-stream"), ("Content-Length", str(size))]
    if tampered:
        with open(path, "rb") as f:
            data = bytearray(f.read())
        if data:
            data[len(data) // 2] ^= 0x01
        return 200, headers, bytes(data)

    def chunks():
        with open(path, "rb") as f:
            while True:
                block = f.read(CHUNK)
                if not block:
                    return
                yield block

    return 200, headers, chunks()


def _package_data(context, name):
    """The headers and the whole bytes of packages/NAME, or None when there is no such file."""
    found = _package(context, name, False)
    if found is None:
        return None
    _, headers, body = found
    body.close()
    with open(os.path.join(context.packages_dir, name), "rb") as f:
        return headers, f.read()


def answer(path, context, request_headers):
    """Answers one GET below /downloads/desktop/; None when the path is not an update route."""
    with _lock:
        REQUESTS.append({"path": path, "accept": request_headers.get("Accept"),
                         "user_agent": request_headers.get("User-Agent")})
    if path == "__streams":
        with _lock:
            return _json(200, list(STREAMS))
    if path == "__requests":
        with _lock:
            return _json(200, list(REQUESTS))
    if path == "latest.json":
        path = "scenario/" + context.latest + ".json"
    if path.startswith("scenario/"):
        name = path[len("scenario/"):]
        if name in ("204", "500"):
            headers = [("Content-Type", "application/json"), ("Content-Length", str(STREAM_SIZE))]
            return int(name), headers, _stream(STREAM_SIZE)
        if name == "404":
            return _json(404, {"error": "not found"})
        if name in ("huge.json", "huge-length.json"):
            def spaces(total):
                chunk = b" " * CHUNK
                for _ in range(total // CHUNK):
                    yield chunk
                yield json.dumps(_manifest(context, "update.json")).encode()
            headers = [("Content-Type", "application/json")]
            if name == "huge-length.json":
                headers.append(("Content-Length", str(400 * CHUNK)))
            return 200, headers, spaces(STREAM_SIZE if name == "huge.json" else 400 * CHUNK)
        if name in ("nul.json", "short.json"):
            body = json.dumps(_manifest(context, "update.json")).encode()
            length = len(body)
            if name == "nul.json":
                body += b"\0garbage"
                length = len(body)
            else:
                length += 100
            return 200, [("Content-Type", "application/json"), ("Content-Length", str(length))], body
        if name == "not-json.json":
            body = b"{\"version\": \"0.2.0\",,}"
            return 200, [("Content-Type", "application/json"), ("Content-Length", str(len(body)))], body
        if name == "redirect":
            return 302, [("Location", context.address("scenario/update.json")), ("Content-Length", "0")], b""
        if name == "redirect-http":
            target = context.address("scenario/update.json").replace("https://", "http://", 1)
            return 302, [("Location", target), ("Content-Length", "0")], b""
        manifest = _manifest(context, name)
        return None if manifest is None else _json(200, manifest)
    if path.startswith("packages/"):
        return _package(context, path[len("packages/"):], False)
    if path.startswith("tampered/"):
        return _package(context, path[len("tampered/"):], True)
    if path.startswith("big/"):
        def setup():
            yield b"MZ"
            yield from _stream(STREAM_SIZE)
        return 200, [("Content-Type", "application/octet-stream"), ("Content-Length", str(3 << 30))], setup()
    if path.startswith("half/"):
        found = _package_data(context, path[len("half/"):])
        if found is None:
            return None
        headers, data = found

        def half():
            yield data[:len(data) // 2]
            # The connection goes before the rest: the client sees the body cut short.
            raise ConnectionAbortedError("cut half-way")
        return 200, headers, half()
    if path.startswith("short/"):
        found = _package_data(context, path[len("short/"):])
        if found is None:
            return None
        _, data = found
        return 200, [("Content-Type", "application/octet-stream"), ("Content-Length", str(len(data) + 10))], data
    return None


def send_body(wfile, path, body):
    """Writes a body; for a streamed one, notes how much the client took before it went."""
    if isinstance(body, (bytes, bytearray)):
        wfile.write(body)
        wfile.flush()
        return
    sent = 0
    complete = False
    try:
        for chunk in body:
            wfile.write(chunk)
            sent += len(chunk)
        wfile.flush()
        complete = True
    except (BrokenPipeError, ConnectionResetError, ssl.SSLError, socket.timeout, OSError):
        pass
    finally:
        if hasattr(body, "close"):
            body.close()
    with _lock:
        STREAMS.append({"path": path, "sent": sent, "complete": complete})


PREFIX = "/downloads/desktop/"
_configured = None


def configure(origin, packages_dir, latest="update"):
    """Sets the context route() uses (instead of the environment)."""
    global _configured
    _configured = Context(origin, packages_dir, latest)


def _context_from_environment():
    if _configured is not None:
        return _configured
    return Context(os.environ.get("CORVANE_UPDATE_ORIGIN", "https://api.corvane.example"),
                   os.environ.get("CORVANE_UPDATE_PACKAGES", os.path.join(os.getcwd(), "packages")),
                   os.environ.get("CORVANE_UPDATE_LATEST", "none"))


def route(path, query=None):
    """The stand-in exchange's entry: the whole request path; headers as a dict."""
    if not path.startswith(PREFIX):
        return None
    result = answer(path[len(PREFIX):], _context_from_environment(), {})
    if result is None:
        return None
    status, headers, body = result
    # server.py frames bodies itself, except the one whose stated length is the point.
    keep_length = path.startswith(PREFIX + "half/")
    return status, {k: v for k, v in headers if keep_length or k.lower() != "content-length"}, body


def make_handler(context):
    class Handler(http.server.BaseHTTPRequestHandler):
        protocol_version = "HTTP/1.1"

        def do_GET(self):
            path = self.path.split("?", 1)[0]
            result = answer(path[len(PREFIX):], context, self.headers) if path.startswith(PREFIX) else None
            if result is None:
                result = (404, [("Content-Length", "0")], b"")
            status, headers, body = result
            self.send_response(status)
            for name, value in headers:
                self.send_header(name, value)
            self.send_header("Connection", "close")
            self.end_headers()
            send_body(self.wfile, path[len(PREFIX):], body)
            self.close_connection = True

        def log_message(self, *args):
            pass

    return Handler


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--cert", required=True)
    parser.add_argument("--key", required=True)
    parser.add_argument("--packages", required=True)
    parser.add_argument("--port", type=int, default=0)
    parser.add_argument("--latest", default="update")
    args = parser.parse_args()

    class Server(http.server.ThreadingHTTPServer):
        def handle_error(self, request, client_address):
            pass  # a client that refuses the certificate or hangs up is part of the tests

    server = Server(("127.0.0.1", args.port), None)
    tls = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    tls.load_cert_chain(args.cert, args.key)
    # The handshake happens in each request's own thread, not in the accepting one.
    server.socket = tls.wrap_socket(server.socket, server_side=True, do_handshake_on_connect=False)
    port = server.server_address[1]
    server.RequestHandlerClass = make_handler(Context("https://127.0.0.1:%d" % port, args.packages, args.latest))
    server.daemon_threads = True
    print("port %d" % port, flush=True)
    sys.stdout.close()
    server.serve_forever()


if __name__ == "__main__":
    main()
