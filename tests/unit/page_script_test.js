// The page script's own logic, run in a fresh JavaScript context per case with a stand-in
// window, document and location: where it publishes the desktop object, the object's
// protection, the conversions and cuts of what it sends, and the shortcut table.
//
// Usage: node page_script_test.js <app/page_script.js>     (exit code 0 when all pass)
"use strict";

const assert = require("node:assert/strict");
const fs = require("node:fs");
const vm = require("node:vm");

const HOST = "terminal.corvane.example";
const template = fs.readFileSync(process.argv[2], "utf8");
const script = template.replace("@APP_HOST@", HOST).replace("@VERSION@", "0.1.0");

// A context whose global is `window`, with the document's listeners, the reloads and every
// invoke call recorded. `answer(command, args)` decides each call's promise.
function load(href, answer = () => Promise.resolve(null)) {
  const url = new URL(href);
  const page = {
    calls: [],
    listeners: [],
    reloads: 0,
  };
  const context = vm.createContext({});
  vm.runInContext("globalThis.window = globalThis;", context);
  context.location = {
    protocol: url.protocol,
    host: url.host,
    href: url.href,
    reload: () => page.reloads++,
  };
  context.document = {
    addEventListener: (type, listener, options) => page.listeners.push({ type, listener, options }),
  };
  context.__CORVANE_INVOKE__ = (command, args) => {
    page.calls.push({ command, args: JSON.parse(JSON.stringify(args)) });
    return answer(command, args);
  };
  vm.runInContext(script, context);
  page.context = context;
  page.run = (code) => vm.runInContext(code, context);
  page.api = context.__CORVANE_DESKTOP__;
  // A keydown as the engine delivers it; reports what the listener did with it.
  page.key = (init) => {
    const seen = { prevented: false, stopped: false };
    const event = {
      key: init.key,
      ctrlKey: !!init.ctrl,
      metaKey: !!init.meta,
      shiftKey: !!init.shift,
      altKey: !!init.alt,
      repeat: !!init.repeat,
      preventDefault: () => (seen.prevented = true),
      stopPropagation: () => (seen.stopped = true),
      stopImmediatePropagation: () => (seen.stopped = true),
    };
    for (const l of page.listeners) if (l.type === "keydown") l.listener(event);
    return seen;
  };
  return page;
}

const tick = () => new Promise((resolve) => setImmediate(resolve));
const tests = [];
const test = (name, fn) => tests.push({ name, fn });

test("published only on https pages of the application host with no explicit port", () => {
  const cases = [
    [`https://${HOST}/terminal`, true],
    [`https://${HOST}/`, true],
    [`https://${HOST}:443/x`, true], // the engine drops the default port from location.host
    [`https://${HOST}/x?y#z`, true],
    [`http://${HOST}/terminal`, false],
    [`https://${HOST}:8443/terminal`, false],
    ["https://corvane.example/", false],
    ["https://www.corvane.example/", false],
    [`https://${HOST}.evil.example/`, false],
    [`https://a.${HOST}/`, false],
    ["corvane-asset://localhost/index.html", false],
  ];
  for (const [href, published] of cases) {
    const page = load(href);
    assert.equal(page.api !== undefined, published, href);
    assert.equal(page.listeners.length, published ? 1 : 0, href);
    assert.equal(page.run("typeof __CORVANE_DESKTOP__"), published ? "object" : "undefined", href);
  }
});

test("the global and the object cannot be changed", () => {
  const page = load(`https://${HOST}/terminal`);
  const descriptor = page.run("Object.getOwnPropertyDescriptor(window, '__CORVANE_DESKTOP__')");
  assert.equal(descriptor.writable, false);
  assert.equal(descriptor.configurable, false);
  assert.equal(descriptor.enumerable, false);
  assert.equal(page.run("Object.keys(window).includes('__CORVANE_DESKTOP__')"), false);
  assert.equal(page.run("Object.isFrozen(__CORVANE_DESKTOP__)"), true);
  assert.deepEqual(Object.keys(page.api).sort(), ["notify", "openChart", "signInWithBrowser", "version"]);
  assert.equal(page.api.version, "0.1.0");
  for (const name of ["notify", "openChart", "signInWithBrowser"]) {
    assert.equal(typeof page.api[name], "function", name);
  }
  const original = page.api;
  // Sloppy mode: silently ignored.
  page.run("__CORVANE_DESKTOP__ = 1; __CORVANE_DESKTOP__.version = 'x'; __CORVANE_DESKTOP__.extra = 1;" +
           "delete __CORVANE_DESKTOP__.notify;");
  // (A strict-mode delete of the global is not tried here: node's context global does not
  // throw for it as a browser's window does; the real-engine tests cover it.)
  assert.equal(page.run("delete window.__CORVANE_DESKTOP__"), false);
  // Strict mode: each throws.
  for (const code of [
    "__CORVANE_DESKTOP__ = {}",
    "window.__CORVANE_DESKTOP__ = {}",
    "__CORVANE_DESKTOP__.notify = () => 0",
    "__CORVANE_DESKTOP__.extra = 1",
    "delete __CORVANE_DESKTOP__.version",
    "Object.defineProperty(window, '__CORVANE_DESKTOP__', { value: 1 })",
  ]) {
    assert.throws(() => page.run(`"use strict"; ${code}`), (e) => e.name === "TypeError", code);
  }
  assert.equal(page.run("__CORVANE_DESKTOP__"), original);
  assert.equal(original.version, "0.1.0");
  assert.equal(Object.keys(original).length, 4);
});

test("notify converts falsy values to the empty text and cuts to UTF-16 code units", async () => {
  const long = "t".repeat(121);
  const emoji = "\u{1F4C8}";
  const cases = [
    [[], "", ""],
    [[0, null], "", ""],
    [[false, NaN], "", ""],
    [[undefined, ""], "", ""],
    [[12345, true], "12345", "true"],
    [[{}, [1, 2]], "[object Object]", "1,2"],
    [[long, "b".repeat(401)], "t".repeat(120), "b".repeat(400)],
    [[emoji.repeat(60), ""], emoji.repeat(60), ""],
    // 61 emoji are 122 code units: the cut keeps 120 and splits nothing further.
    [[emoji.repeat(61), ""], emoji.repeat(60), ""],
    [["a" + emoji.repeat(60), ""], "a" + emoji.repeat(59) + emoji[0], ""],
    [["  x", " "], "  x", " "],
  ];
  for (const [args, title, body] of cases) {
    const page = load(`https://${HOST}/terminal`);
    assert.equal(await page.api.notify(...args), null);
    assert.deepEqual(page.calls, [{ command: "notify", args: { title, body } }], JSON.stringify(args));
  }
});

test("notify never rejects", async () => {
  const failures = [
    () => Promise.reject("Command notify not allowed by ACL"),
    () => {
      throw new Error("bridge gone");
    },
  ];
  for (const answer of failures) {
    const page = load(`https://${HOST}/terminal`, answer);
    assert.equal(await page.api.notify("t", "b"), undefined);
  }
  const bad = load(`https://${HOST}/terminal`);
  const unconvertible = { toString() { throw new Error("no text"); } };
  assert.equal(await bad.api.notify(unconvertible, "b"), undefined);
  assert.deepEqual(bad.calls, []);
  // No invoke function at all (a page the shell did not serve).
  const bare = load(`https://${HOST}/terminal`);
  delete bare.context.__CORVANE_INVOKE__;
  assert.equal(await bare.api.notify("t", "b"), undefined);
});

test("openChart converts with String() only, passes answers through", async () => {
  const cases = [
    [[], "undefined"],
    [[null], "null"],
    [[0], "0"],
    [[""], ""],
    [["x".repeat(5000)], "x".repeat(5000)],
    [[`https://${HOST}/chart?s=1#a`], `https://${HOST}/chart?s=1#a`],
  ];
  for (const [args, url] of cases) {
    const page = load(`https://${HOST}/terminal`, () => Promise.resolve("chart-1"));
    assert.equal(await page.api.openChart(...args), "chart-1");
    assert.deepEqual(page.calls, [{ command: "open_chart", args: { url } }]);
  }
  const refused = load(`https://${HOST}/terminal`, () => Promise.reject("bad_url"));
  await assert.rejects(refused.api.openChart(), (e) => e === "bad_url");
});

test("signInWithBrowser sends an empty object and passes answers through", async () => {
  const page = load(`https://${HOST}/terminal`, () => Promise.resolve(null));
  assert.equal(await page.api.signInWithBrowser("ignored"), null);
  assert.deepEqual(page.calls, [{ command: "sign_in_browser", args: {} }]);
  const failing = load(`https://${HOST}/terminal`, () => Promise.reject("no browser"));
  await assert.rejects(failing.api.signInWithBrowser(), (e) => e === "no browser");
});

test("the invoke function is looked up at each call", async () => {
  const page = load(`https://${HOST}/terminal`);
  const later = [];
  page.context.__CORVANE_INVOKE__ = (command) => {
    later.push(command);
    return Promise.resolve("chart-9");
  };
  assert.equal(await page.api.openChart("u"), "chart-9");
  assert.deepEqual(later, ["open_chart"]);
  assert.deepEqual(page.calls, []);
});

test("one capture-phase keydown listener on the document", () => {
  const page = load(`https://${HOST}/terminal`);
  assert.equal(page.listeners.length, 1);
  assert.equal(page.listeners[0].type, "keydown");
  assert.equal(page.listeners[0].options, true);
});

test("the shortcut table, in its order", async () => {
  const href = `https://${HOST}/chart/BTC?tf=1h#depth`;
  const reload = { reloads: 1, calls: [] };
  const fullscreen = { reloads: 0, calls: [{ command: "toggle_fullscreen", args: {} }] };
  const chart = { reloads: 0, calls: [{ command: "open_chart", args: { url: href } }] };
  const none = { reloads: 0, calls: [] };
  const cases = [
    [{ key: "F5" }, reload],
    [{ key: "F5", shift: true }, reload],
    [{ key: "F5", ctrl: true }, reload],
    [{ key: "F5", ctrl: true, shift: true, alt: true, meta: true }, reload],
    [{ key: "r", ctrl: true }, reload],
    [{ key: "R", ctrl: true }, reload],
    [{ key: "r", meta: true }, reload],
    [{ key: "r", ctrl: true, alt: true }, reload],
    [{ key: "R", ctrl: true, shift: true }, none],
    [{ key: "r", meta: true, shift: true }, none],
    [{ key: "r" }, none],
    [{ key: "r", alt: true }, none],
    [{ key: "F11" }, fullscreen],
    [{ key: "F11", ctrl: true, shift: true }, fullscreen],
    [{ key: "F11", repeat: true }, fullscreen],
    [{ key: "N", ctrl: true, shift: true }, chart],
    [{ key: "n", meta: true, shift: true }, chart],
    [{ key: "N", ctrl: true, shift: true, alt: true }, chart],
    [{ key: "n", ctrl: true }, none],
    [{ key: "N", shift: true }, none],
    [{ key: "F12" }, none],
    [{ key: "f5" }, none],
    [{ key: "a", ctrl: true }, none],
    [{ key: "Enter" }, none],
  ];
  for (const [init, expected] of cases) {
    const page = load(href);
    const seen = page.key(init);
    await tick();
    const name = JSON.stringify(init);
    assert.equal(seen.prevented, expected !== none, name);
    assert.equal(seen.stopped, false, name);
    assert.equal(page.reloads, expected.reloads, name);
    assert.deepEqual(page.calls, expected.calls, name);
  }
});

test("failures of the shortcuts' commands are ignored", async () => {
  for (const answer of [() => Promise.reject("refused"), () => { throw new Error("gone"); }]) {
    const page = load(`https://${HOST}/terminal`, answer);
    assert.equal(page.key({ key: "F11" }).prevented, true);
    assert.equal(page.key({ key: "N", ctrl: true, shift: true }).prevented, true);
    await tick();
  }
});

let unhandled = [];
process.on("unhandledRejection", (reason) => unhandled.push(reason));

(async () => {
  let failed = 0;
  for (const { name, fn } of tests) {
    unhandled = [];
    try {
      await fn();
      await tick();
      assert.deepEqual(unhandled, [], "unhandled rejections");
      console.log(`ok   ${name}`);
    } catch (error) {
      failed++;
      console.log(`FAIL ${name}\n${error.stack || error}`);
    }
  }
  console.log(`${tests.length - failed}/${tests.length} passed`);
  process.exit(failed ? 1 : 0);
})();
