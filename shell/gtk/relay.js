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

  // The call's text (its id line, then the call) goes on unread, after a first line holding
  // the origin (an origin never holds a line break, so nothing the page writes can change that
  // line). The native side echoes the call's id in its answer, which goes back to the page as
  // it comes.
  window.addEventListener(callEvent, (event) => {
    const text = event.detail;
    if (typeof text !== "string") return;
    handler.postMessage(origin + "\n" + text).then(
      (answer) => window.dispatchEvent(new CustomEvent(answerEvent, { detail: answer })),
      () => {});
  });
})();
