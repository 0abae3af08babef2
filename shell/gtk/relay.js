// The bridge's relay, in the shell's isolated script world of every document of the program's
// windows. The page cannot run code in this world, so what it adds is the engine's word: the
// document's own origin (self.origin: the frame's, never its parent's; "null" for sandboxed
// and data: documents). A frame's relay speaks for that frame alone, so a frame cannot call in
// its top page's name.
(() => {
  "use strict";
  const handler = window.webkit.messageHandlers["@HANDLER@"];
  const callEvent = "@CALL_EVENT@";
  const answerEvent = "@ANSWER_EVENT@";
  const origin = self.origin;

  window.addEventListener(callEvent, (event) => {
    let call;
    try {
      call = JSON.parse(event.detail);
    } catch (e) {
      return;
    }
    if (!call || typeof call !== "object") return;
    const id = call.id;
    const answer = (text) =>
      window.dispatchEvent(new CustomEvent(answerEvent, { detail: text }));
    handler
      .postMessage(JSON.stringify({ command: call.command, args: call.args, origin }))
      .then((text) => {
        const parsed = JSON.parse(text);
        parsed.id = id;
        answer(JSON.stringify(parsed));
      })
      .catch((e) => answer(JSON.stringify({ id, ok: false, error: String(e && e.message || e) })));
  });
})();
