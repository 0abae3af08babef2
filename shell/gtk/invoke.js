// The page side of the bridge, run at the start of every top-level document of the program's
// windows: window.__CORVANE_INVOKE__(command, args) -> Promise.
//
// A call travels as a POST to the bridge scheme. The engine adds the calling document's Origin
// header, and that header (not anything written here) is what the native side trusts, so a
// page that replaces this function harms only itself. The built-ins are taken before the
// page's own scripts run, so a page cannot reroute a call through a replaced fetch.
(() => {
  "use strict";
  const endpoint = "@BRIDGE_ENDPOINT@";
  const send = window.fetch.bind(window);
  const PromiseCtor = Promise;
  const stringify = JSON.stringify;
  const parse = JSON.parse;
  const textOf = Function.prototype.call.bind(Response.prototype.text);
  const errorText = (e) => (e && typeof e.message === "string" ? e.message : String(e));

  const invoke = (command, args) =>
    new PromiseCtor((resolve, reject) => {
      let body;
      try {
        body = stringify({
          command: String(command),
          args: args === undefined || args === null ? {} : args,
        });
      } catch (e) {
        reject(errorText(e));
        return;
      }
      send(endpoint, { method: "POST", body, cache: "no-store" })
        .then(textOf)
        .then((text) => {
          const answer = parse(text);
          if (answer.ok) resolve(answer.value);
          else reject(answer.error);
        })
        .catch((e) => reject(errorText(e)));
    });

  Object.defineProperty(window, "@INVOKE_FUNCTION@", {
    value: invoke,
    writable: false,
    enumerable: false,
    configurable: false,
  });
})();
