// The desktop bridge script. The window builder adds it as a start-up script to every window
// the program builds; it runs at the start of each top-level document, before the page's own
// scripts (frames never get it). On pages of the application host it publishes the desktop
// API object and the desktop keyboard shortcuts; on every other page it does nothing.
//
// It is a template with exactly two parameters, the application host, written between the
// double quotes of the host comparison below, and the program's version, between the double
// quotes of `version`; app/page_script.cpp fills them in.
(() => {
  "use strict";

  // Exact text on both sides: an explicit port (even :443 written out is dropped by the
  // engine, any other stays in location.host), plain http or another host publishes nothing.
  if (location.protocol !== "https:" || location.host !== "@APP_HOST@") return;

  // Built-ins are taken now, before any page script can replace them; the invoke function
  // itself is looked up at each call because the shell may publish it after this script.
  const toText = String;
  const apply = Reflect.apply;
  const slice = String.prototype.slice;
  // The first `units` UTF-16 code units (a surrogate pair may be split, as slice does).
  const cut = (text, units) => apply(slice, text, [0, units]);
  const ignore = () => {};

  // The one way to the native side: a command name and an argument object ({} when none).
  function invoke(command, args) {
    return window.__CORVANE_INVOKE__(command, args === undefined ? {} : args);
  }

  // notify's conversion: a missing or falsy value (undefined, null, false, 0, NaN, "") is the
  // empty text; anything else gets the standard string conversion.
  const notifyText = (value) => (value ? toText(value) : "");

  const api = Object.freeze({
    version: "@VERSION@",
    // Never rejects: a refusal or a failure of the notification service resolves with no
    // value, and so does a conversion or a missing bridge that throws.
    async notify(title, body) {
      try {
        return await invoke("notify", {
          title: cut(notifyText(title), 120),
          body: cut(notifyText(body), 400),
        });
      } catch {
        return undefined;
      }
    },
    // No falsy substitution and no cut: a missing address arrives as "undefined" and the
    // native side rejects it. A conversion that throws becomes a rejection.
    async openChart(url) {
      return invoke("open_chart", { url: toText(url) });
    },
    async signInWithBrowser() {
      return invoke("sign_in_browser");
    },
  });

  Object.defineProperty(window, "__CORVANE_DESKTOP__", {
    value: api,
    writable: false,
    configurable: false,
    enumerable: false,
  });

  const ctrlOrMeta = (event) => event.ctrlKey || event.metaKey;
  const reload = () => location.reload();

  // Tested in this order; the first matching row acts. Alt is never looked at.
  const shortcuts = [
    { matches: (e) => e.key === "F5", act: reload },
    {
      matches: (e) => (e.key === "r" || e.key === "R") && ctrlOrMeta(e) && !e.shiftKey,
      act: reload,
    },
    { matches: (e) => e.key === "F11", act: () => invoke("toggle_fullscreen").then(ignore, ignore) },
    {
      matches: (e) => (e.key === "n" || e.key === "N") && ctrlOrMeta(e) && e.shiftKey,
      act: () => api.openChart(location.href).then(ignore, ignore),
    },
  ];

  // Capture phase, so it runs before the page's own bubbling handlers; it never stops the
  // event, so they still receive it (with the default action already cancelled).
  document.addEventListener(
    "keydown",
    (event) => {
      for (let i = 0; i < shortcuts.length; i++) {
        if (shortcuts[i].matches(event)) {
          event.preventDefault();
          try {
            shortcuts[i].act();
          } catch {
            // A missing bridge throws synchronously; like a rejection, it is ignored.
          }
          return;
        }
      }
    },
    true,
  );
})();
