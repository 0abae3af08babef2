"""The stand-in exchange's market: what its trading page (pages/trade.html) shows and how.

  application host  /trade (and /terminal when the stand-in runs with --terminal-page trade)
                        the trading page, under a strict Content-Security-Policy: scripts,
                        styles and connections from the application host and the API host only
                    /trade.js, /trade.css   its script and style
                    /static/lightweight-charts.js   the chart library (tests/exchange/chart,
                        installed by scripts/install-chart.sh)
  API host          /api/v1/market/candles?limit=N   N one-minute candles (default 5000, at
                        most 20000) ending at the current minute, JSON
                    /ws/market   WebSocket: the live feed, 20 ticks a second ({"type": "tick",
                        "seq", "time", "price", "size"}) and with every second tick the order
                        book ({"type": "book", "bids", "asks"}, 25 levels each); the page sends
                        {"type": "stats", ...} once a second (frames drawn, ticks, script
                        errors, its languages, painted pixels), logged as its report
                        "trade-stats"

Prices are a seeded random walk: the same candles for every request within a minute, the
ticks continuing from the last close.
"""

import json
import math
import random
import select
import time
from pathlib import Path

import websocket as ws

HERE = Path(__file__).resolve().parent
PAGES = HERE / "pages"
CHART_LIBRARY = (HERE / "chart" / "node_modules" / "lightweight-charts" / "dist"
                 / "lightweight-charts.standalone.production.js")

SYMBOL = "CRV/USDT"
TICKS_PER_SECOND = 20
BOOK_EVERY = 2          # ticks per book update: 10 books a second
BOOK_LEVELS = 25
DEFAULT_CANDLES = 5000
MAX_CANDLES = 20000
START_PRICE = 27000.0
# The page sends a stats message a second; anything much larger than one is refused.
MAX_MESSAGE = 16 * 1024
# A client frame's bytes after its first may take this long; a client silent this long is gone.
FRAME_SECONDS = 10
IDLE_SECONDS = 120


def chart_version():
    """The installed chart library's version, from its package.json ("?" when not installed)."""
    try:
        return json.loads((CHART_LIBRARY.parents[1] / "package.json").read_text())["version"]
    except (OSError, ValueError, KeyError):
        return "?"


def page_policy(api_host):
    """The trading page's Content-Security-Policy: nothing inline, nothing from elsewhere."""
    return "; ".join([
        "default-src 'none'",
        "script-src 'self'",
        "style-src 'self'",
        "img-src 'self' data:",
        "connect-src 'self' https://%s wss://%s" % (api_host, api_host),
        "frame-ancestors 'none'",
        "base-uri 'none'",
        "form-action 'none'",
    ])


def candles(count, now=None):
    """`count` one-minute candles ending with the current minute's, oldest first."""
    now = time.time() if now is None else now
    last = int(now // 60) * 60
    first = last - 60 * (count - 1)
    rng = random.Random(first)   # the same bars for the same minute
    price, out = START_PRICE, []
    for i in range(count):
        o = price
        drift = math.sin(i / 180.0) * 4.0
        c = max(1.0, o + rng.gauss(drift, 18.0))
        h = max(o, c) + abs(rng.gauss(0, 9.0))
        l = max(0.5, min(o, c) - abs(rng.gauss(0, 9.0)))
        out.append({"time": first + 60 * i, "open": round(o, 2), "high": round(h, 2),
                    "low": round(l, 2), "close": round(c, 2)})
        price = c
    return out


def book(price, rng):
    step = 0.5
    best_bid = math.floor(price / step) * step
    bids = [[round(best_bid - i * step, 2), round(rng.uniform(0.01, 4.0), 3)]
            for i in range(BOOK_LEVELS)]
    asks = [[round(best_bid + (i + 1) * step, 2), round(rng.uniform(0.01, 4.0), 3)]
            for i in range(BOOK_LEVELS)]
    return {"type": "book", "bids": bids, "asks": asks}


class Market:
    """The routes of the trading page, for the stand-in's handler (see server.py)."""

    def __init__(self, exchange):
        self.exchange = exchange

    def app_route(self, handler, path):
        """Answers an application-host path of the trading page; False when it is not one."""
        h = self.exchange.hosts
        if path in ("/trade", "/trade.html"):
            body = (PAGES / "trade.html").read_text(encoding="utf-8")
            for key, value in (("APP_HOST", h.app), ("API_HOST", h.api), ("SYMBOL", SYMBOL),
                               ("POPOUTS", str(self.exchange.trade_popouts)),
                               ("CHART_VERSION", chart_version())):
                body = body.replace("{{" + key + "}}", value)
            handler.answer_raw(200, {"Content-Type": "text/html; charset=utf-8",
                                     "Content-Security-Policy": page_policy(h.api)},
                               body.encode("utf-8"))
            return True
        files = {"/trade.js": (PAGES / "trade.js", "text/javascript; charset=utf-8"),
                 "/trade.css": (PAGES / "trade.css", "text/css; charset=utf-8"),
                 "/static/lightweight-charts.js": (CHART_LIBRARY, "text/javascript; charset=utf-8")}
        if path in files:
            file, content_type = files[path]
            if not file.is_file():
                handler.answer(503, b"the chart library is not installed "
                               b"(scripts/install-chart.sh)", "text/plain")
                return True
            handler.answer_raw(200, {"Content-Type": content_type}, file.read_bytes())
            return True
        return False

    def api_route(self, handler, path, query):
        """Answers an API-host path of the market; False when it is not one."""
        if path == "/api/v1/market/candles":
            try:
                count = int(query.get("limit", [str(DEFAULT_CANDLES)])[0])
            except ValueError:
                handler.answer(400, b"bad limit", "text/plain")
                return True
            count = min(MAX_CANDLES, max(1, count))
            body = json.dumps({"symbol": SYMBOL, "interval": 60, "candles": candles(count)})
            handler.answer_raw(200, {"Content-Type": "application/json"}, body.encode())
            return True
        if path == "/ws/market":
            self.stream(handler)
            return True
        return False

    def stream(self, handler):
        """The live feed over one WebSocket, until either side closes it."""
        allowed = {"https://" + self.exchange.hosts.app}
        refused = ws.handshake_error(handler.command, handler.headers, allowed)
        if refused:
            status, text = refused
            return handler.answer(status, text.encode(), "text/plain")
        handler.send_response(101)
        handler.send_header("Upgrade", "websocket")
        handler.send_header("Connection", "Upgrade")
        handler.send_header("Sec-WebSocket-Accept",
                            ws.accept_key(handler.headers["Sec-WebSocket-Key"].strip()))
        handler.end_headers()
        handler.close_connection = True   # the socket is the WebSocket's from here on
        # One thread reads and writes the socket: a TLS connection is not to be used from two
        # threads at once. It waits for the client's frames only until the next tick is due.
        sock = handler.connection
        sock.settimeout(FRAME_SECONDS)   # for the rest of a frame once its first byte came
        conn = ws.Connection(SocketStream(sock), handler.wfile, MAX_MESSAGE)
        log = self.exchange.log
        host = self.exchange.hosts.api
        log({"kind": "websocket", "event": "open", "path": "/ws/market"})
        rng = random.Random()
        price = candles(DEFAULT_CANDLES)[-1]["close"]   # where the page's chart ends
        period = 1.0 / TICKS_PER_SECOND
        seq, sent, received, end = 0, 0, 0, "client"
        next_at = heard = time.monotonic()
        try:
            while True:
                now = time.monotonic()
                if now >= next_at:
                    seq += 1
                    price = max(1.0, price + rng.gauss(0, 2.5))
                    conn.send_text(json.dumps({"type": "tick", "seq": seq, "time": time.time(),
                                               "price": round(price, 2),
                                               "size": round(rng.uniform(0.001, 2.0), 4)}))
                    sent += 1
                    if seq % BOOK_EVERY == 0:
                        conn.send_text(json.dumps(book(price, rng)))
                        sent += 1
                    # After a stall the feed goes on at its rate; it does not catch up in a burst.
                    next_at = max(next_at + period, now)
                    continue
                if not (sock.pending() or select.select([sock], [], [], next_at - now)[0]):
                    if now - heard > IDLE_SECONDS:
                        end = "idle"
                        break
                    continue
                opcode, data = conn.receive()
                heard = time.monotonic()
                received += 1
                if opcode != ws.TEXT:
                    continue
                try:
                    message = json.loads(data)
                except ValueError:
                    continue
                if isinstance(message, dict) and message.get("type") == "stats":
                    log({"kind": "report", "host": host,
                         "report": dict(message, event="trade-stats")})
        except ws.ProtocolError as e:
            end = "protocol error %d: %s" % (e.code, e.reason)
        except (ws.Closed, OSError, ValueError):
            pass
        finally:
            conn.send_close(ws.GOING_AWAY)
            log({"kind": "websocket", "event": "close", "path": "/ws/market", "sent": sent,
                 "received": received, "end": end})


class SocketStream:
    """read(n) over a socket: exactly n bytes, fewer only at the end of the stream."""

    def __init__(self, sock):
        self.sock = sock

    def read(self, n):
        parts, left = [], n
        while left:
            chunk = self.sock.recv(min(left, 65536))
            if not chunk:
                break
            parts.append(chunk)
            left -= len(chunk)
        return b"".join(parts)
