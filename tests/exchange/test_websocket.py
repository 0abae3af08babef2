"""The stand-in's WebSocket end against well-formed and hostile client input."""

import io
import os
import struct
import sys
import unittest
from email.message import Message

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import websocket as ws  # noqa: E402


def client_frame(opcode, payload=b"", fin=True, mask=b"\x01\x02\x03\x04", rsv=0, length=None):
    """A client frame; `length` forces the length field (7-bit code 126/127 forms included)."""
    if isinstance(payload, str):
        payload = payload.encode()
    n = len(payload) if length is None else length
    head = bytes([(0x80 if fin else 0) | rsv | opcode])
    bit = 0x80 if mask else 0
    if n < 126 and length is None:
        head += bytes([bit | n])
    elif n < 1 << 16:
        head += bytes([bit | 126]) + struct.pack("!H", n)
    else:
        head += bytes([bit | 127]) + struct.pack("!Q", n)
    body = bytes(b ^ mask[i % 4] for i, b in enumerate(payload)) if mask else payload
    return head + (mask or b"") + body


def connection(data, max_message=1024):
    out = io.BytesIO()
    return ws.Connection(io.BufferedReader(io.BytesIO(data)), out, max_message), out


def server_frames(data):
    """The server's frames written to `out`, as (opcode, payload)."""
    frames, i = [], 0
    while i < len(data):
        op, n = data[i] & 0x0F, data[i + 1] & 0x7F
        i += 2
        if n == 126:
            n, i = struct.unpack("!H", data[i:i + 2])[0], i + 2
        elif n == 127:
            n, i = struct.unpack("!Q", data[i:i + 8])[0], i + 8
        frames.append((op, data[i:i + n]))
        i += n
    return frames


class Handshake(unittest.TestCase):
    def headers(self, **values):
        h = Message()
        base = {"Upgrade": "websocket", "Connection": "keep-alive, Upgrade",
                "Sec-WebSocket-Version": "13", "Sec-WebSocket-Key": "dGhlIHNhbXBsZSBub25jZQ==",
                "Origin": "https://app.example"}
        base.update(values)
        for k, v in base.items():
            if v is not None:
                h[k] = v
        return h

    def test_accept_key_is_rfc_6455s_example(self):
        self.assertEqual(ws.accept_key("dGhlIHNhbXBsZSBub25jZQ=="), "s3pPLMBiTxaQ9kYGzzhZRbK+xOo=")

    def test_upgrades_are_accepted_or_refused_with_a_reason(self):
        allowed = {"https://app.example"}
        cases = [
            ("GET", {}, None),
            ("POST", {}, 405),
            ("GET", {"Upgrade": None}, 426),
            ("GET", {"Connection": "keep-alive"}, 400),
            ("GET", {"Sec-WebSocket-Version": "8"}, 426),
            ("GET", {"Sec-WebSocket-Key": "not base64!"}, 400),
            ("GET", {"Sec-WebSocket-Key": "c2hvcnQ="}, 400),   # 5 bytes, not 16
            ("GET", {"Origin": "https://evil.example"}, 403),
            ("GET", {"Origin": None}, 403),
            ("GET", {"Origin": "null"}, 403),
        ]
        for method, values, status in cases:
            with self.subTest(method=method, values=values):
                error = ws.handshake_error(method, self.headers(**values), allowed)
                self.assertEqual(error[0] if error else None, status)


class Frames(unittest.TestCase):
    def test_messages_fragments_and_pings_between_them(self):
        data = (client_frame(ws.TEXT, "hello")
                + client_frame(ws.TEXT, "he", fin=False)
                + client_frame(ws.PING, b"p1")
                + client_frame(ws.CONTINUATION, "llo ", fin=False)
                + client_frame(ws.CONTINUATION, "ÿ")
                + client_frame(ws.BINARY, b"\x00\xff" * 200)    # 16-bit length
                + client_frame(ws.CLOSE, struct.pack("!H", 1000)))
        c, out = connection(data)
        self.assertEqual(c.receive(), (ws.TEXT, "hello"))
        self.assertEqual(c.receive(), (ws.TEXT, "hello ÿ"))
        self.assertEqual(c.receive(), (ws.BINARY, b"\x00\xff" * 200))
        with self.assertRaises(ws.Closed):
            c.receive()
        self.assertEqual(server_frames(out.getvalue()),
                         [(ws.PONG, b"p1"), (ws.CLOSE, struct.pack("!H", 1000))])

    def test_hostile_frames_close_with_the_right_code(self):
        big = 2048
        cases = [
            ("unmasked", client_frame(ws.TEXT, "x", mask=None), ws.PROTOCOL_ERROR),
            ("reserved bit", client_frame(ws.TEXT, "x", rsv=0x40), ws.PROTOCOL_ERROR),
            ("unknown opcode", client_frame(0x3, "x"), ws.PROTOCOL_ERROR),
            ("fragmented ping", client_frame(ws.PING, "x", fin=False), ws.PROTOCOL_ERROR),
            ("long ping", client_frame(ws.PING, b"x" * 126), ws.PROTOCOL_ERROR),
            ("stray continuation", client_frame(ws.CONTINUATION, "x"), ws.PROTOCOL_ERROR),
            ("message inside a message", client_frame(ws.TEXT, "a", fin=False)
             + client_frame(ws.TEXT, "b"), ws.PROTOCOL_ERROR),
            ("oversized frame", client_frame(ws.BINARY, b"x" * big), ws.TOO_BIG),
            ("oversized by fragments", client_frame(ws.TEXT, "x" * 1000, fin=False)
             + client_frame(ws.CONTINUATION, "x" * 100), ws.TOO_BIG),
            # A 64-bit length claiming an exabyte: refused from the header, nothing allocated.
            ("huge declared length", client_frame(ws.BINARY, b"", length=1 << 60)[:10]
             + b"\x01\x02\x03\x04", ws.TOO_BIG),
            ("length with the top bit", client_frame(ws.BINARY, b"", length=1 << 63)[:10],
             ws.PROTOCOL_ERROR),
            ("16-bit length for a short payload", bytes([0x82, 0x80 | 126]) + b"\x00\x05"
             + b"\x00" * 9, ws.PROTOCOL_ERROR),
            ("text not UTF-8", client_frame(ws.TEXT, b"\xff\xfe"), ws.INVALID_DATA),
            ("one-byte close", client_frame(ws.CLOSE, b"\x03"), ws.PROTOCOL_ERROR),
        ]
        for name, data, code in cases:
            with self.subTest(name):
                c, out = connection(data)
                with self.assertRaises(ws.ProtocolError) as caught:
                    c.receive()
                self.assertEqual(caught.exception.code, code)
                frames = server_frames(out.getvalue())
                self.assertEqual(frames[-1][0], ws.CLOSE)
                self.assertEqual(struct.unpack("!H", frames[-1][1][:2])[0], code)
                self.assertTrue(c.closed)
                with self.assertRaises(ws.Closed):   # nothing is sent after the close
                    c.send_text("late")

    def test_a_stream_cut_inside_a_frame_is_a_close_not_a_hang(self):
        whole = client_frame(ws.TEXT, "hello world")
        for cut in (0, 1, 2, 5, len(whole) - 1):
            with self.subTest(cut=cut):
                c, _ = connection(whole[:cut])
                with self.assertRaises(ws.Closed):
                    c.receive()

    def test_server_frames_use_the_shortest_length_form(self):
        for n, header in ((125, 2), (126, 4), (65535, 4), (65536, 10)):
            with self.subTest(n=n):
                frame = ws.encode_frame(ws.TEXT, "x" * n)
                self.assertEqual(len(frame), header + n)
                self.assertEqual(server_frames(frame), [(ws.TEXT, b"x" * n)])


if __name__ == "__main__":
    unittest.main()
