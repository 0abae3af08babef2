// The stand-in trading page: a candlestick chart of the last few thousand minutes, its live bar
// fed by the API host's tick stream, an order book and a trades strip re-rendered on a timer.
// Once a second it tells the stand-in over the same WebSocket how it is doing: frames drawn
// (a requestAnimationFrame counter), ticks and books received, script errors, its languages
// and, every few seconds, how many candle-coloured pixels the chart's canvas holds.
(function () {
  "use strict";
  const root = document.documentElement;
  const apiHost = root.dataset.apiHost;
  const params = new URLSearchParams(location.search);
  const chartWindow = params.get("chart");
  const UP = "#26a69a", DOWN = "#ef5350";
  const BOOK_MS = 100, STATS_MS = 1000, PAINT_CHECK_MS = 5000, TRADES_SHOWN = 12;

  const stats = {
    frames: 0, ticks: 0, books: 0, bookRenders: 0, bars: 0, errors: 0, errorTexts: [],
    painted: -1, paintChecks: 0, socketOpens: 0, lastSeq: 0,
    // This document's own name, so that a benchmark tells a page loaded again (or a second
    // window on the same address) from the first.
    document: Date.now().toString(36) + "-" + Math.random().toString(36).slice(2),
  };
  window.__corvaneTrade = stats;   // for a harness that evaluates script in the page

  function noteError(text) {
    stats.errors += 1;
    if (stats.errorTexts.length < 8) stats.errorTexts.push(String(text).slice(0, 300));
  }
  addEventListener("error", (e) => noteError(e.message || (e.error && e.error.stack) || e));
  addEventListener("unhandledrejection", (e) => noteError("unhandled rejection: " + e.reason));
  addEventListener("securitypolicyviolation", (e) =>
    noteError("CSP refused " + e.blockedURI + " (" + e.violatedDirective + ")"));

  const $ = (id) => document.getElementById(id);
  const status = (text) => { $("status").textContent = text; };

  // The frame counter: one increment per frame the page is given.
  function frame() {
    stats.frames += 1;
    requestAnimationFrame(frame);
  }
  requestAnimationFrame(frame);

  if (!window.LightweightCharts) {
    noteError("the chart library did not load");
    status("chart library missing");
    return;
  }
  const LC = window.LightweightCharts;
  const chart = LC.createChart($("chart"), {
    autoSize: true,
    // The library's logo comes with a <style> element of its own, which the page's policy
    // (no inline styles) refuses; the footer names the library instead.
    layout: { background: { type: "solid", color: "#0f1420" }, textColor: "#a8b2c8",
              attributionLogo: false },
    grid: { vertLines: { color: "#1b2233" }, horzLines: { color: "#1b2233" } },
    timeScale: { timeVisible: true, secondsVisible: false, borderColor: "#232b40" },
    rightPriceScale: { borderColor: "#232b40" },
    crosshair: { mode: LC.CrosshairMode.Normal },
  });
  const series = chart.addSeries(LC.CandlestickSeries, {
    upColor: UP, downColor: DOWN, wickUpColor: UP, wickDownColor: DOWN, borderVisible: false,
  });

  let lastBar = null, firstPrice = null, lastPrice = null, latestBook = null;
  const trades = [];

  function painted() {
    // The chart's own pixels (every pane and scale composed): how many are a candle's colour.
    const canvas = chart.takeScreenshot();
    const ctx = canvas.getContext("2d");
    if (!ctx || !canvas.width || !canvas.height) return 0;
    const data = ctx.getImageData(0, 0, canvas.width, canvas.height).data;
    const want = [[0x26, 0xa6, 0x9a], [0xef, 0x53, 0x50]];
    let n = 0;
    for (let i = 0; i < data.length; i += 4) {
      for (const c of want) {
        if (data[i] === c[0] && data[i + 1] === c[1] && data[i + 2] === c[2]) { n += 1; break; }
      }
    }
    return n;
  }

  function onTick(t) {
    stats.ticks += 1;
    stats.lastSeq = t.seq;
    const time = Math.floor(t.time / 60) * 60;
    if (!lastBar) return;
    if (time > lastBar.time) {
      lastBar = { time: time, open: lastBar.close, high: Math.max(lastBar.close, t.price),
                  low: Math.min(lastBar.close, t.price), close: t.price };
      stats.bars += 1;
    } else {
      lastBar = { time: lastBar.time, open: lastBar.open, high: Math.max(lastBar.high, t.price),
                  low: Math.min(lastBar.low, t.price), close: t.price };
    }
    series.update(lastBar);
    lastPrice = t.price;
    trades.unshift(t);
    if (trades.length > TRADES_SHOWN) trades.length = TRADES_SHOWN;
  }

  function row(price, size, total, max, side) {
    const tr = document.createElement("tr");
    for (const v of [price.toFixed(2), size.toFixed(3), total.toFixed(3)]) {
      const td = document.createElement("td");
      td.textContent = v;
      tr.appendChild(td);
    }
    const depth = document.createElement("div");
    depth.className = "depth";
    depth.style.width = (100 * total / max).toFixed(1) + "%";
    tr.lastChild.appendChild(depth);
    tr.dataset.side = side;
    return tr;
  }

  // The book and the strip are drawn from the latest data on a timer, as terminals do.
  function render() {
    if (latestBook) {
      const sum = (levels) => levels.reduce((acc, l) => acc + l[1], 0);
      const max = Math.max(sum(latestBook.asks), sum(latestBook.bids));
      let total = 0;
      const asks = latestBook.asks.map((l) => row(l[0], l[1], (total += l[1]), max, "ask"));
      total = 0;
      const bids = latestBook.bids.map((l) => row(l[0], l[1], (total += l[1]), max, "bid"));
      $("asks").replaceChildren(...asks.reverse());
      $("bids").replaceChildren(...bids);
      $("spread-cell").textContent = "spread " + (latestBook.asks[0][0] - latestBook.bids[0][0]).toFixed(2);
      stats.bookRenders += 1;
    }
    if (lastPrice !== null) {
      const last = $("last");
      last.textContent = lastPrice.toFixed(2);
      last.className = "price " + (lastPrice >= firstPrice ? "up" : "down");
      const change = 100 * (lastPrice - firstPrice) / firstPrice;
      $("change").textContent = (change >= 0 ? "+" : "") + change.toFixed(2) + "%";
      $("trades").replaceChildren(...trades.map((t) => {
        const li = document.createElement("li");
        li.textContent = t.price.toFixed(2) + " × " + t.size.toFixed(4);
        return li;
      }));
    }
  }
  setInterval(render, BOOK_MS);

  let socket = null;
  function send(message) {
    if (socket && socket.readyState === WebSocket.OPEN) socket.send(JSON.stringify(message));
  }

  function connect() {
    socket = new WebSocket("wss://" + apiHost + "/ws/market");
    socket.onopen = () => {
      stats.socketOpens += 1;
      $("feed").textContent = "live";
      $("feed").className = "feed live";
    };
    socket.onmessage = (e) => {
      let m;
      try { m = JSON.parse(e.data); } catch (err) { noteError("feed: " + err); return; }
      if (m.type === "tick") onTick(m);
      else if (m.type === "book") { stats.books += 1; latestBook = m; }
    };
    socket.onclose = () => {
      $("feed").textContent = "reconnecting";
      $("feed").className = "feed";
      setTimeout(connect, 1000);
    };
  }

  let lastPaintCheck = -Infinity, statsAt = performance.now(), framesAt = 0;
  setInterval(() => {
    const now = performance.now();
    if (lastBar && now - lastPaintCheck >= PAINT_CHECK_MS) {
      lastPaintCheck = now;
      try { stats.painted = painted(); stats.paintChecks += 1; } catch (e) { noteError("paint check: " + e); }
    }
    const fps = 1000 * (stats.frames - framesAt) / (now - statsAt);
    statsAt = now;
    framesAt = stats.frames;
    $("fps").textContent = fps.toFixed(0) + " fps";
    send(Object.assign({ type: "stats", now: now, href: location.href,
                         chart: chartWindow, language: navigator.language,
                         languages: Array.from(navigator.languages || []),
                         width: innerWidth, height: innerHeight,
                         desktop: typeof window.__CORVANE_DESKTOP__ }, stats));
  }, STATS_MS);

  const desktop = window.__CORVANE_DESKTOP__;
  function popOut(n) {
    const url = location.origin + location.pathname + "?chart=" + n;
    if (desktop) return desktop.openChart(url);
    return Promise.resolve(window.open(url));
  }
  let popouts = 0;
  $("popout").addEventListener("click", () => {
    popOut("pop-" + (++popouts)).catch((e) => status("pop-out failed: " + e));
  });

  status("loading candles");
  fetch("https://" + apiHost + "/api/v1/market/candles?limit=5000", { cache: "no-store" })
    .then((r) => {
      if (!r.ok) throw new Error("candles: HTTP " + r.status);
      return r.json();
    })
    .then((data) => {
      series.setData(data.candles);
      lastBar = Object.assign({}, data.candles[data.candles.length - 1]);
      firstPrice = data.candles[0].open;
      stats.bars = data.candles.length;
      chart.timeScale().setVisibleLogicalRange({ from: data.candles.length - 240,
                                                 to: data.candles.length + 5 });
      status(data.candles.length + " candles");
      connect();
      // The main window opens the chart windows the stand-in asks for (benchmarks).
      const wanted = Number(root.dataset.popouts) || 0;
      if (!chartWindow) for (let i = 1; i <= wanted; i++) popOut(i).catch((e) => noteError("pop-out: " + e));
    })
    .catch((e) => { noteError(e); status(String(e)); });
})();
