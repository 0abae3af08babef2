"""Runs a script in a page the program shows, through the engine's remote inspector.

WebKitGTK serves its remote inspector when the environment names an address in
WEBKIT_INSPECTOR_HTTP_SERVER; the tests set it for the program they start (inside their own
network namespace), which changes nothing in the program. This is how a test runs a script in
a page that has no test agent, such as the offline page. A WebSocket client of the few lines
the inspector needs (text frames, masked from the client) keeps the suite on the standard
library.
"""

import base64
import json
import os
import re
import socket
import struct
import subprocess
import time


class Inspector:
    def __init__(self, sock, host, port, path):
        """Opens the WebSocket at `path` over `sock`, a connection to the inspector."""
        self.sock = sock
        key = base64.b64encode(os.urandom(16)).decode()
        self.sock.sendall((
            "GET %s HTTP/1.1\r\nHost: %s:%d\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
            "Sec-WebSocket-Key: %s\r\nSec-WebSocket-Version: 13\r\n\r\n"
            % (path, host, port, key)).encode())
        head = b""
        while b"\r\n\r\n" not in head:
            chunk = self.sock.recv(4096)
            if not chunk:
                raise ConnectionError("the inspector closed the connection")
            head += chunk
        head, self.buffer = head.split(b"\r\n\r\n", 1)
        if b" 101 " not in head.split(b"\r\n")[0]:
            raise ConnectionError("no WebSocket upgrade: " + head.decode(errors="replace"))
        self.next_id = 0
        self.target = None
        self.events = []

    def close(self):
        self.sock.close()

    def _read(self, n):
        while len(self.buffer) < n:
            chunk = self.sock.recv(65536)
            if not chunk:
                raise ConnectionError("the inspector closed the connection")
            self.buffer += chunk
        data, self.buffer = self.buffer[:n], self.buffer[n:]
        return data

    def _frame(self):
        b0, b1 = self._read(2)
        length = b1 & 0x7F
        if length == 126:
            length = struct.unpack(">H", self._read(2))[0]
        elif length == 127:
            length = struct.unpack(">Q", self._read(8))[0]
        mask = self._read(4) if b1 & 0x80 else None
        payload = self._read(length)
        if mask:
            payload = bytes(c ^ mask[i % 4] for i, c in enumerate(payload))
        return b0 & 0x80, b0 & 0x0F, payload

    def receive(self):
        """The next whole text message, as JSON."""
        parts = []
        while True:
            fin, opcode, payload = self._frame()
            if opcode == 0x8:
                raise ConnectionError("the inspector closed the connection")
            if opcode in (0x1, 0x0):
                parts.append(payload)
                if fin:
                    return json.loads(b"".join(parts).decode())

    def send(self, message):
        data = json.dumps(message).encode()
        header = bytes([0x81])
        if len(data) < 126:
            header += bytes([0x80 | len(data)])
        elif len(data) < 65536:
            header += bytes([0x80 | 126]) + struct.pack(">H", len(data))
        else:
            header += bytes([0x80 | 127]) + struct.pack(">Q", len(data))
        mask = os.urandom(4)
        self.sock.sendall(header + mask + bytes(c ^ mask[i % 4] for i, c in enumerate(data)))

    def page_target(self, timeout=10):
        """The page's target id, announced by the inspector once connected."""
        deadline = time.monotonic() + timeout
        while self.target is None:
            if time.monotonic() > deadline:
                raise TimeoutError("no page target announced")
            m = self.receive()
            if m.get("method") == "Target.targetCreated":
                info = m["params"]["targetInfo"]
                if info.get("type") == "page":
                    self.target = info["targetId"]
        return self.target

    def evaluate(self, expression, timeout=15):
        """Evaluates `expression` in the page and returns its value; a promise is awaited (the
        engine's evaluate does not await one, so its outcome is kept in the page and read)."""
        self.evaluate_now("window.__e2eOutcome = null; Promise.resolve(%s).then("
                          "function (v) { window.__e2eOutcome = {value: v}; },"
                          "function (e) { window.__e2eOutcome = {error: String(e)}; }); 0"
                          % expression, timeout)
        deadline = time.monotonic() + timeout
        while True:
            outcome = self.evaluate_now("window.__e2eOutcome", timeout)
            if outcome:
                if "error" in outcome:
                    raise RuntimeError(outcome["error"])
                return outcome.get("value")
            if time.monotonic() > deadline:
                raise TimeoutError("no outcome of " + expression)
            time.sleep(0.1)

    def evaluate_now(self, expression, timeout=15):
        """Evaluates `expression` in the page and returns its value as it is."""
        target = self.page_target()
        self.next_id += 1
        inner_id = self.next_id
        self.send({"id": inner_id, "method": "Target.sendMessageToTarget", "params": {
            "targetId": target, "message": json.dumps({
                "id": inner_id, "method": "Runtime.evaluate",
                "params": {"expression": expression, "returnByValue": True}})}})
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            m = self.receive()
            if m.get("method") != "Target.dispatchMessageFromTarget":
                continue
            inner = json.loads(m["params"]["message"])
            if inner.get("id") != inner_id:
                continue
            if "error" in inner:
                raise RuntimeError(inner["error"].get("message"))
            result = inner["result"]
            if result.get("wasThrown"):
                raise RuntimeError(result["result"].get("description"))
            return result["result"].get("value")
        raise TimeoutError("no answer to " + expression)


def connect(session, address, url_part, timeout=15):
    """Connects to the inspectable page whose address contains `url_part` (the inspector's
    target list is read from its HTTP page inside the session's namespace)."""
    host, port = address.split(":")
    deadline = time.monotonic() + timeout
    while True:
        listing = session.x(["curl", "-s", "--max-time", "3", "http://%s/" % address], check=False)
        for name_url, ws in re.findall(
                r'class="targeturl">([^<]*)</div>.*?\?ws=\' \+ window\.location\.host \+ \'([^\']+)\'',
                listing, re.S):
            if url_part in name_url:
                return session_socket(session, host, int(port), ws)
        if time.monotonic() > deadline:
            raise TimeoutError("no inspectable page showing " + url_part)
        time.sleep(0.3)


def session_socket(session, host, port, path):
    """An Inspector connected from inside the session's network namespace."""
    # The inspector listens inside the namespace; a small relay started there, holding one end
    # of a socket pair, connects the test to it.
    ours, theirs = socket.socketpair()
    relay = subprocess.Popen(session.in_ns([
        "/usr/bin/python3", "-c",
        "import socket,sys,os,threading\n"
        "s=socket.create_connection((%r,%d))\n"
        "p=socket.socket(fileno=%d)\n"
        "def pump(a,b):\n"
        "    while True:\n"
        "        d=a.recv(65536)\n"
        "        if not d: os._exit(0)\n"
        "        b.sendall(d)\n"
        "threading.Thread(target=pump,args=(s,p),daemon=True).start()\n"
        "pump(p,s)\n" % (host, port, theirs.fileno())]), pass_fds=(theirs.fileno(),),
        stdin=subprocess.DEVNULL, start_new_session=True)
    theirs.close()
    session.processes.append(_Relay(relay))
    ours.settimeout(10)
    return Inspector(ours, host, port, path)


class _Relay:
    """The relay process, ended with the session like everything else it started."""

    def __init__(self, popen):
        self.popen = popen
        self.pid = popen.pid
        self.name = "inspector-relay"

    def stop(self, timeout=3):
        if self.popen.poll() is None:
            self.popen.terminate()
            try:
                self.popen.wait(timeout)
            except Exception:
                self.popen.kill()
        return self.popen.returncode
