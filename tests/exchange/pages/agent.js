// The stand-in's test agent. Every test page of the stand-in exchange runs it: it tells the
// stand-in what loaded where (the tests read those reports from the request log) and carries
// out the commands the tests queue for this page instance. It lives on the stand-in side only;
// the program under test knows nothing of it.
(function () {
  "use strict";
  const id = (self.crypto && crypto.randomUUID) ? crypto.randomUUID()
      : String(Math.random()).slice(2) + String(Date.now());

  // The desktop sign-in's token, as the page's own storage holds it (null when unset or
  // unreadable, as in an opaque origin).
  function storedToken() {
    try { return localStorage.getItem("fx_token"); } catch (e) { return null; }
  }

  function facts() {
    return {
      href: location.href, origin: self.origin, framed: window !== window.top,
      history: history.length, title: document.title,
      desktop: typeof window.__CORVANE_DESKTOP__,
      // The running program's version as the page's bridge tells it (null without a bridge).
      desktop_version: (window.__CORVANE_DESKTOP__ || {}).version || null,
      width: window.innerWidth, height: window.innerHeight,
      language: navigator.language, languages: Array.from(navigator.languages || []),
      fx_token: storedToken(),
    };
  }

  function report(event, data) {
    const body = JSON.stringify(Object.assign({ event: event, id: id }, facts(), data || {}));
    // keepalive lets a report sent while the page goes away still arrive. Being a POST, each
    // report goes out on a connection of its own (the engine's HTTP library reuses kept-alive
    // connections for idempotent methods only).
    return fetch("/__report", { method: "POST", body: body, keepalive: true,
                                headers: { "Content-Type": "text/plain" } }).catch(function () {});
  }
  window.__standinReport = report;

  // The button with the id `name` (made, or the one already there), fixed at `place` above
  // everything, whose click runs `onclick`; returns what an op that adds one answers.
  function button(name, text, place, onclick) {
    const b = document.getElementById(name) || document.createElement("button");
    b.id = name;
    b.type = "button";
    b.textContent = text;
    b.style.cssText = "position: fixed; " + place + " z-index: 2147483647;";
    b.onclick = onclick;
    document.body.appendChild(b);
    return {};
  }

  const ops = {
    navigate: function (c) { location.href = c.url; return {}; },
    replace: function (c) { location.replace(c.url); return {}; },
    back: function () { history.back(); return {}; },
    open: function (c) { const w = window.open(c.url); return { opened: w !== null }; },
    // A button (in the page's top corner) whose click calls window.open(url) and reports
    // "opener-clicked" with whether a window came back: pop-ups need the user's gesture.
    opener: function (c) {
      return button(c.id, "open " + c.url, "top: 8px; right: 8px;", function () {
        const w = window.open(c.url);
        report("opener-clicked", { button: c.id, url: c.url, opened: w !== null });
      });
    },
    // A button (top left) whose click navigates this document, or the top-level one with
    // target "top", to url; with repeat, the click also starts a timer that tries again every
    // 100 ms for two seconds (a page looping on an address after one gesture).
    navigator: function (c) {
      return button(c.id, "go " + c.url, "top: 4px; left: 4px;", function () {
        const go = function () { (c.target === "top" ? top : window).location.href = c.url; };
        go();
        if (c.repeat) {
          const timer = setInterval(go, 100);
          setTimeout(function () { clearInterval(timer); }, 2000);
        }
        report("navigator-clicked", { button: c.id, url: c.url });
      });
    },
    // A button (left, below the navigator's place) whose click runs script (a function body)
    // and reports "scripted-clicked": what a page can try with one gesture.
    scripted: function (c) {
      return button(c.id, "run " + c.id, "top: 40px; left: 4px;", function () {
        let error = null;
        try { new Function(c.script)(); } catch (e) { error = String(e); }
        report("scripted-clicked", { button: c.id, error: error });
      });
    },
    click: function (c) { document.getElementById(c.id).click(); return {}; },
    rect: function (c) {
      const r = document.getElementById(c.id).getBoundingClientRect();
      return { x: r.left, y: r.top, w: r.width, h: r.height, ratio: window.devicePixelRatio };
    },
    ping: function () { return { pong: true }; },
    fetch: function (c) {
      return fetch(c.url, { mode: c.mode || "no-cors", cache: "no-store" })
          .then(function (r) {
            return r.text().then(function (body) {
              return { fetched: true, status: r.status, body: body };
            });
          },
                function (e) { return { fetched: false, error: String(e) }; });
    },
  };

  async function run(command) {
    let result;
    try {
      const op = ops[command.op];
      result = op ? await op(command) : { error: "unknown op " + command.op };
    } catch (e) {
      result = { error: String(e) };
    }
    await report("done", { seq: command.seq, op: command.op, result: result });
  }

  // The seq of the last command taken: the stand-in keeps commands until a poll asks past them,
  // so a command answered into a poll the engine had already dropped comes again.
  let lastSeq = 0;
  async function poll() {
    for (;;) {
      try {
        const answer = await fetch("/__agent/next?id=" + encodeURIComponent(id) + "&after=" + lastSeq,
                                   { cache: "no-store" });
        if (answer.status === 200) {
          const command = await answer.json();
          if (command.seq > lastSeq) {
            lastSeq = command.seq;
            run(command);
          }
        }
      } catch (e) {
        // Tell the tests: a poll that failed while the page stayed is a fetch the page lost.
        report("poll-error", { error: String(e) });
        await new Promise(function (r) { setTimeout(r, 500); });
      }
    }
  }

  addEventListener("pageshow", function (e) { report(e.persisted ? "pageshow" : "load"); });
  addEventListener("pagehide", function () { report("pagehide"); });
  addEventListener("corvane-desktop-signin", function (e) { report("signin-event", { detail: e.detail }); });
  // A benchmark's chart page (a "bench-chart" query key) reports when its load event ended, on
  // the epoch-based clock, and takes no commands: many such pages open at once, and a long poll
  // each would hold the engine's connections to the host.
  if (new URLSearchParams(location.search).has("bench-chart")) {
    addEventListener("load", function () {
      setTimeout(function () {
        const n = performance.getEntriesByType("navigation")[0];
        report("timing", { loadEventEnd: performance.timeOrigin + n.loadEventEnd });
      }, 0);
    });
    return;
  }
  poll();
})();
