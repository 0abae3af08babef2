// The page side of the bridge, in the page's own script world of every document of the
// program's windows: window.@INVOKE_FUNCTION@(command, args) -> Promise.
//
// A call is handed, as text, to the relay in the shell's isolated script world of the same
// document (relay.js), which adds the document's origin as that world sees it and sends it to
// the native side. Nothing this script or the page writes decides who is calling: a page that
// replaces this function, or forges the events, only fools itself. The built-ins are taken
// before the page's own scripts run.
(() => {
  "use strict";
  const callEvent = "@CALL_EVENT@";
  const answerEvent = "@ANSWER_EVENT@";
  const PromiseCtor = Promise;
  const MapCtor = Map;
  const stringify = JSON.stringify;
  const toWellFormed = Function.prototype.call.bind(String.prototype.toWellFormed);
  // Lone surrogates (a text cut inside a surrogate pair) become U+FFFD: JSON.stringify would
  // write them as escapes the native JSON reader refuses.
  const wellFormed = (key, value) => (typeof value === "string" ? toWellFormed(value) : value);
  const parse = JSON.parse;
  const dispatch = EventTarget.prototype.dispatchEvent.bind(window);
  const listen = EventTarget.prototype.addEventListener.bind(window);
  const EventCtor = CustomEvent;
  const mapGet = Function.prototype.call.bind(Map.prototype.get);
  const mapSet = Function.prototype.call.bind(Map.prototype.set);
  const mapDelete = Function.prototype.call.bind(Map.prototype.delete);
  const errorText = (e) => (e && typeof e.message === "string" ? e.message : String(e));
  const pending = new MapCtor();
  let next = 0;

  listen(answerEvent, (event) => {
    let answer;
    try {
      answer = parse(event.detail);
    } catch (e) {
      return;
    }
    const call = mapGet(pending, answer.id);
    if (!call) return;
    mapDelete(pending, answer.id);
    if (answer.ok) call.resolve(answer.value);
    else call.reject(answer.error);
  });

  const invoke = (command, args) =>
    new PromiseCtor((resolve, reject) => {
      const id = String(++next);
      let name, text;
      try {
        name = stringify(String(command), wellFormed);
        text = stringify(args === undefined || args === null ? {} : args, wellFormed);
      } catch (e) {
        reject(errorText(e));
        return;
      }
      mapSet(pending, id, { resolve, reject });
      // The id and the command name on lines of their own ahead of the arguments, so that the
      // answer names the call even when it cannot be read, and the access check needs no more
      // than the name (a JSON text holds no raw line break).
      dispatch(new EventCtor(callEvent, { detail: id + "\n" + name + "\n" + text }));
    });

  Object.defineProperty(window, "@INVOKE_FUNCTION@", {
    value: invoke,
    writable: false,
    enumerable: false,
    configurable: false,
  });
})();
