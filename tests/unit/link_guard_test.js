// The link guard's own logic (shell/gtk/link_guard.js), run in a fresh JavaScript context per
// page with a stand-in window, document and link elements: which clicks it cancels and hands
// to the UI process, and which it leaves to the engine.
//
// Usage: node link_guard_test.js <shell/gtk/link_guard.js> <tests/data/guard/navigations.json>
//        (exit code 0 when all pass)
"use strict";

const assert = require("node:assert/strict");
const fs = require("node:fs");
const vm = require("node:vm");

const APP = "terminal.corvane.example";
const SITES = ["corvane.example", "www.corvane.example"];
const template = fs.readFileSync(process.argv[2], "utf8");
// Filled as the shell fills it (shell/gtk/wire.cpp): JSON literals.
const script = template
  .replace("@LINK_HANDLER@", "corvane-link")
  .replace("@ALLOWED_HOSTS@", JSON.stringify([APP, ...SITES]))
  .replace("@ASSET_SCHEME@", JSON.stringify("corvane-asset"));
assert.equal(/@[A-Z_]+@/.test(script), false, "a placeholder is left in the script");

// A top-level document at `href`; `baseTarget` is a <base target> when given. Returns the
// page with `click(link, init, pageHandler)`, which dispatches a click through the window's
// capture listeners, the page's own handler and the window's bubbling listeners, and tells
// whether the click was cancelled and what was posted to the UI process.
function load(href, baseTarget = null) {
  const context = vm.createContext({ URL });
  vm.runInContext("globalThis.window = globalThis;", context);
  class HTMLAnchorElement {
    constructor(attributes) {
      this.attributes = attributes;
    }
    hasAttribute(name) {
      return name in this.attributes;
    }
    getAttribute(name) {
      return name in this.attributes ? this.attributes[name] : null;
    }
    get href() {
      return new URL(this.attributes.href, href).href;
    }
  }
  class HTMLAreaElement extends HTMLAnchorElement {}
  const posted = [];
  const listeners = [];
  context.HTMLAnchorElement = HTMLAnchorElement;
  context.HTMLAreaElement = HTMLAreaElement;
  context.webkit = { messageHandlers: { "corvane-link": { postMessage: (m) => posted.push(m) } } };
  context.location = { href };
  context.document = {
    querySelector: (selector) =>
      selector === "base[target]" && baseTarget !== null
        ? { getAttribute: (name) => (name === "target" ? baseTarget : null) }
        : null,
  };
  context.addEventListener = (type, listener, capture) =>
    listeners.push({ type, listener, capture: !!capture });
  vm.runInContext(script, context);

  const link = (attributes, area = false) =>
    area ? new HTMLAreaElement(attributes) : new HTMLAnchorElement(attributes);
  const click = (target, init = {}, pageHandler = null) => {
    const path = Array.isArray(target) ? target : [target];
    let stopped = false;
    const event = {
      isTrusted: init.trusted ?? true,
      button: init.button ?? 0,
      ctrlKey: !!init.ctrl, shiftKey: !!init.shift, metaKey: !!init.meta, altKey: !!init.alt,
      defaultPrevented: !!init.prevented,
      composedPath: () => [...path, context.document, context],
      preventDefault() { this.defaultPrevented = true; },
      stopPropagation: () => (stopped = true),
    };
    const before = posted.length;
    for (const l of listeners) if (l.type === "click" && l.capture) l.listener(event);
    if (pageHandler) pageHandler(event);
    if (!stopped) for (const l of listeners) if (l.type === "click" && !l.capture) l.listener(event);
    return { cancelled: event.defaultPrevented, posted: posted.slice(before) };
  };
  return { link, click, listeners };
}

const terminal = "https://" + APP + "/terminal?symbol=BTC";
let failures = 0;
function check(name, fn) {
  try {
    fn();
  } catch (e) {
    failures++;
    console.error("FAIL " + name + "\n" + (e && e.stack ? e.stack : e));
  }
}

check("listens for clicks on the window, capturing and bubbling", () => {
  const page = load(terminal);
  assert.deepEqual(page.listeners.map((l) => [l.type, l.capture]), [["click", true], ["click", false]]);
});

check("only addresses the guard may refuse are cancelled and handed over", () => {
  // [href, handed to the UI process]
  const cases = [
    ["https://other.example/page", true],
    ["https://" + APP + ":8443/terminal", true],
    ["http://" + APP + "/terminal", true],
    ["https://user@" + APP + "/terminal", true],
    ["https://:secret@" + APP + "/terminal", true],   // conservative: the guard decides
    ["https://" + APP + ".evil.example/", true],
    ["mailto:desk@corvane.example?subject=hello", true],
    ["tel:+15550100", true],
    ["data:text/html,data-page", true],
    ["about:blank#x", true],
    ["about:srcdoc", true],
    ["corvane-asset://elsewhere/index.html", true],
    ["https://" + APP + "/markets", false],
    ["HTTPS://" + APP.toUpperCase() + ":443/x", false],
    ["https://" + SITES[0] + "/welcome", false],
    ["https://" + SITES[1] + "/welcome", false],
    ["/terminal?chart=1", false],
    ["", false],
    ["corvane-asset://localhost/index.html", false],
    ["about:blank", false],
    ["javascript:void(0)", false],
    ["JavaScript:alert(1)", false],
    ["#depth", false],                    // same document: only the fragment changes
    [terminal + "#", false],
  ];
  for (const [href, handed] of cases) {
    const page = load(terminal);
    const link = page.link({ href });
    const got = page.click(link);
    const want = handed ? { cancelled: true, posted: [link.href] } : { cancelled: false, posted: [] };
    assert.deepEqual(got, want, href);
  }
});

check("every address the native guard does not allow goes to the guard (the shared table)", () => {
  const table = JSON.parse(fs.readFileSync(process.argv[3], "utf8"));
  assert.ok(table.cases.length > 20);
  for (const [pattern, verdict] of table.cases) {
    const href = pattern.replaceAll("{app}", APP).replaceAll("{APP}", APP.toUpperCase())
                        .replaceAll("{site0}", SITES[0]).replaceAll("{site1}", SITES[1]);
    const page = load(terminal);
    const got = page.click(page.link({ href }));
    // What the guard allows may still be handed over (the check is conservative); what it
    // refuses never reaches the engine as a navigation of this document.
    if (verdict !== "allow") assert.deepEqual(got, { cancelled: true, posted: [new URL(href).href] }, href);
  }
});

check("a fragment link never leaves the document, whatever its address", () => {
  // The blank page's own fragment: about:blank#x is refused as a new address, but here only
  // the fragment of the document changes.
  let page = load("about:blank");
  assert.deepEqual(page.click(page.link({ href: "#x" })), { cancelled: false, posted: [] });
  page = load("https://:secret@" + APP + "/terminal");
  assert.deepEqual(page.click(page.link({ href: "#depth" })), { cancelled: false, posted: [] });
  // Another document's fragment is a navigation like any other.
  page = load("about:blank");
  assert.deepEqual(page.click(page.link({ href: "https://other.example/#x" })),
                   { cancelled: true, posted: ["https://other.example/#x"] });
});

check("links that do not navigate this document, and other gestures, are left alone", () => {
  const refused = "https://other.example/page";
  const cases = [
    ["a download link", { href: refused, download: "" }, {}],
    ["target _blank", { href: refused, target: "_blank" }, {}],
    ["a named target", { href: refused, target: "chart" }, {}],
    ["middle button", { href: refused }, { button: 1 }],
    ["Ctrl", { href: refused }, { ctrl: true }],
    ["Shift", { href: refused }, { shift: true }],
    ["Meta", { href: refused }, { meta: true }],
    ["Alt", { href: refused }, { alt: true }],
    ["already cancelled", { href: refused }, { prevented: true }],
    ["a click the page dispatched itself", { href: refused }, { trusted: false }],
    ["no href", {}, {}],
  ];
  for (const [what, attributes, init] of cases) {
    const page = load(terminal);
    assert.deepEqual(page.click(page.link(attributes), init),
                     { cancelled: !!init.prevented, posted: [] }, what);
  }
  for (const target of ["", "_self", "_top", "_parent", " _TOP "]) {
    const page = load(terminal);
    assert.deepEqual(page.click(page.link({ href: refused, target })),
                     { cancelled: true, posted: [refused] }, "target " + JSON.stringify(target));
  }
});

check("a <base target> counts for links without a target of their own", () => {
  const refused = "https://other.example/page";
  let page = load(terminal, "_blank");
  assert.deepEqual(page.click(page.link({ href: refused })), { cancelled: false, posted: [] });
  page = load(terminal, "_blank");
  assert.deepEqual(page.click(page.link({ href: refused, target: "_top" })),
                   { cancelled: true, posted: [refused] });
  page = load(terminal, "_self");
  assert.deepEqual(page.click(page.link({ href: refused })), { cancelled: true, posted: [refused] });
});

check("the link is found on the composed path (inside a shadow tree, or under a span)", () => {
  const page = load(terminal);
  const span = { localName: "span" };
  const shadowRoot = { host: null };
  const link = page.link({ href: "https://other.example/deep" });
  assert.deepEqual(page.click([span, link, shadowRoot]),
                   { cancelled: true, posted: ["https://other.example/deep"] });
  const area = page.link({ href: "https://other.example/map" }, true);
  assert.deepEqual(page.click([area]), { cancelled: true, posted: ["https://other.example/map"] });
  // The innermost link decides.
  const inner = page.link({ href: "https://" + APP + "/x" });
  assert.deepEqual(page.click([inner, link]), { cancelled: false, posted: [] });
});

check("the page's own decision stands", () => {
  const refused = "https://other.example/page";
  // A page that cancels the click itself keeps it cancelled, and nothing goes outside.
  let page = load(terminal);
  assert.deepEqual(page.click(page.link({ href: refused }), {}, (e) => e.preventDefault()),
                   { cancelled: true, posted: [] });
  // A page that stops the click on its way back leaves it to the engine (and the web
  // process's guard); the next click is decided afresh.
  page = load(terminal);
  assert.deepEqual(page.click(page.link({ href: refused }), {}, (e) => e.stopPropagation()),
                   { cancelled: false, posted: [] });
  assert.deepEqual(page.click(page.link({ href: "https://" + APP + "/x" })),
                   { cancelled: false, posted: [] });
  assert.deepEqual(page.click(page.link({ href: refused })), { cancelled: true, posted: [refused] });
});

if (failures) {
  console.error(failures + " check(s) failed");
  process.exit(1);
}
console.log("link guard: all checks passed");
