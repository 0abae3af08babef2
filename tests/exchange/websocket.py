"""The stand-in exchange's WebSocket end (RFC 6455), server side, Python's standard library only.

  accept_key(key)              the Sec-WebSocket-Accept value for a client's Sec-WebSocket-Key
  handshake_error(headers)     why an upgrade request is refused (None when it is acceptable)
  encode_frame(opcode, data)   one unmasked, unfragmented server frame
  Reader(rfile, max_message)   reads a client's frames: masks required, reserved bits and
                               unknown opcodes refused, control frames short and whole, text
                               UTF-8, messages (fragments joined) at most `max_message` bytes;
                               a violation raises ProtocolError with the close code to send

Connection(rfile, wfile) ties both to one socket: send_text/send_close (serialised by one
lock), receive() answering pings itself. A TLS socket is not to be read and written from two
threads at once: the stand-in drives both from one (see market.py).
"""

import base64
import hashlib
import struct
import threading

GUID = "258EAFA5-E914-47DA-95CA-C5AB0DC85B11"

CONTINUATION, TEXT, BINARY, CLOSE, PING, PONG = 0x0, 0x1, 0x2, 0x8, 0x9, 0xA
CONTROL = (CLOSE, PING, PONG)

# Close codes (RFC 6455 section 7.4.1).
NORMAL, GOING_AWAY, PROTOCOL_ERROR, INVALID_DATA, POLICY, TOO_BIG = 1000, 1001, 1002, 1007, 1008, 1009


class ProtocolError(Exception):
    def __init__(self, code, reason):
        super().__init__(reason)
        self.code = code
        self.reason = reason


class Closed(Exception):
    """The peer closed the stream (with or without a close frame)."""


def accept_key(key):
    digest = hashlib.sha1((key + GUID).encode("ascii")).digest()
    return base64.b64encode(digest).decode("ascii")


def handshake_error(method, headers, allowed_origins):
    """Why an upgrade request is refused, as (status, text), or None. `headers` is a
    case-insensitive mapping (http.client.HTTPMessage)."""
    if method != "GET":
        return 405, "a WebSocket opens with GET"
    if "websocket" not in (headers.get("Upgrade") or "").lower():
        return 426, "upgrade to websocket required"
    connection = [t.strip().lower() for t in (headers.get("Connection") or "").split(",")]
    if "upgrade" not in connection:
        return 400, "Connection: Upgrade required"
    if (headers.get("Sec-WebSocket-Version") or "").strip() != "13":
        return 426, "WebSocket version 13 only"
    key = (headers.get("Sec-WebSocket-Key") or "").strip()
    try:
        if len(base64.b64decode(key, validate=True)) != 16:
            raise ValueError
    except ValueError:
        return 400, "bad Sec-WebSocket-Key"
    # Browsers always send Origin; a page of another origin must not read the stream.
    if headers.get("Origin") not in allowed_origins:
        return 403, "origin not allowed"
    return None


def encode_frame(opcode, payload=b""):
    if isinstance(payload, str):
        payload = payload.encode("utf-8")
    n = len(payload)
    head = bytes([0x80 | opcode])
    if n < 126:
        head += bytes([n])
    elif n < 1 << 16:
        head += bytes([126]) + struct.pack("!H", n)
    else:
        head += bytes([127]) + struct.pack("!Q", n)
    return head + payload


def close_payload(code, reason=""):
    return struct.pack("!H", code) + reason.encode("utf-8")[:123]


class Reader:
    """Reads client frames from a buffered binary stream."""

    def __init__(self, rfile, max_message=64 * 1024):
        self.rfile = rfile
        self.max_message = max_message

    def _exact(self, n):
        data = self.rfile.read(n) if n else b""
        if data is None or len(data) < n:
            raise Closed("the stream ended inside a frame" if data else "the stream ended")
        return data

    def frame(self):
        """One frame as (fin, opcode, payload), unmasked."""
        b0, b1 = self._exact(2)
        fin, rsv, opcode = b0 & 0x80, b0 & 0x70, b0 & 0x0F
        masked, length = b1 & 0x80, b1 & 0x7F
        if rsv:
            raise ProtocolError(PROTOCOL_ERROR, "reserved bits set without an extension")
        if opcode not in (CONTINUATION, TEXT, BINARY) + CONTROL:
            raise ProtocolError(PROTOCOL_ERROR, "unknown opcode %d" % opcode)
        if not masked:
            raise ProtocolError(PROTOCOL_ERROR, "client frames must be masked")
        if opcode in CONTROL and (not fin or length > 125):
            raise ProtocolError(PROTOCOL_ERROR, "control frames are short and unfragmented")
        if length == 126:
            length = struct.unpack("!H", self._exact(2))[0]
            if length < 126:
                raise ProtocolError(PROTOCOL_ERROR, "length not in its shortest form")
        elif length == 127:
            length = struct.unpack("!Q", self._exact(8))[0]
            if length >> 63:
                raise ProtocolError(PROTOCOL_ERROR, "length with its top bit set")
            if length < 1 << 16:
                raise ProtocolError(PROTOCOL_ERROR, "length not in its shortest form")
        if length > self.max_message:   # refused before a byte of it is read
            raise ProtocolError(TOO_BIG, "frame of %d bytes over the limit" % length)
        mask = self._exact(4)
        data = self._exact(length)
        payload = bytes(b ^ mask[i % 4] for i, b in enumerate(data))
        return bool(fin), opcode, payload

    def message(self, on_control):
        """The next data message as (opcode, payload: str for text, bytes for binary); control
        frames between its fragments go to `on_control(opcode, payload)`."""
        opcode, parts, size = None, [], 0
        while True:
            fin, op, payload = self.frame()
            if op in CONTROL:
                on_control(op, payload)
                continue
            if op == CONTINUATION:
                if opcode is None:
                    raise ProtocolError(PROTOCOL_ERROR, "continuation without a message")
            elif opcode is not None:
                raise ProtocolError(PROTOCOL_ERROR, "new message inside a fragmented one")
            else:
                opcode = op
            size += len(payload)
            if size > self.max_message:
                raise ProtocolError(TOO_BIG, "message over the limit")
            parts.append(payload)
            if fin:
                data = b"".join(parts)
                if opcode == BINARY:
                    return opcode, data
                try:
                    return opcode, data.decode("utf-8")
                except UnicodeDecodeError:
                    raise ProtocolError(INVALID_DATA, "text that is not UTF-8")


class Connection:
    """One accepted WebSocket. Writes are serialised by one lock; reads belong to one thread."""

    def __init__(self, rfile, wfile, max_message=64 * 1024):
        self.reader = Reader(rfile, max_message)
        self.wfile = wfile
        self.lock = threading.Lock()
        self.closed = False

    def _write(self, data):
        with self.lock:
            if self.closed:
                raise Closed("closed")
            self.wfile.write(data)
            self.wfile.flush()

    def send_text(self, text):
        self._write(encode_frame(TEXT, text))

    def send_close(self, code=NORMAL, reason=""):
        with self.lock:
            if self.closed:
                return
            self.closed = True
            try:
                self.wfile.write(encode_frame(CLOSE, close_payload(code, reason)))
                self.wfile.flush()
            except OSError:
                pass

    def receive(self):
        """The next data message; Closed when the peer closes (its close frame answered),
        ProtocolError after a close frame with the error's code was sent."""
        def on_control(op, payload):
            if op == PING:
                self._write(encode_frame(PONG, payload))
            elif op == CLOSE:
                if len(payload) == 1:
                    raise ProtocolError(PROTOCOL_ERROR, "close frame of one byte")
                code = struct.unpack("!H", payload[:2])[0] if payload else NORMAL
                self.send_close(code if payload else NORMAL)
                raise Closed("closed by the peer (%d)" % code)
        try:
            return self.reader.message(on_control)
        except ProtocolError as e:
            self.send_close(e.code, e.reason)
            raise
