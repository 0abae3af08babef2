// The bridge's relay, in the shell's isolated script world of every document of the program's
// windows. The page cannot run code in this world, so what it adds is the engine's word: the
// document's own origin (self.origin: the frame's, never its parent's; "null" for sandboxed
// and data: documents) and whether the document is the window's top-level one. A frame's relay
// speaks for that frame alone, so a frame cannot call in its top page's name.
(() => {
  "use strict";
  const handler = window.webkit.messageHandlers["@HANDLER@"];
  const callEvent = "@CALL_EVENT@";
  const answerEvent = "@ANSWER_EVENT@";
  const maxLength = @MAX_CALL_LENGTH@;
  const tooLarge = @TOO_LARGE@;
  const origin = self.origin;
  const place = window.top === window ? "top" : "frame";
  const answer = (text) => window.dispatchEvent(new CustomEvent(answerEvent, { detail: text }));

  // The call's text (its id line, then the call) goes on unread, after two lines holding the
  // origin and the place (an origin never holds a line break, so nothing the page writes can
  // change those lines). A call above the size limit goes nowhere: it is answered here, before
  // any process but this one has to hold it. The native side echoes the call's id in its
  // answer, which goes back to the page as it comes.
  window.addEventListener(callEvent, (event) => {
    const text = event.detail;
    if (typeof text !== "string") return;
    if (text.length > maxLength) {
      const idEnd = text.indexOf("\n");
      const id = idEnd < 0 || idEnd > 64 ? "" : text.slice(0, idEnd);
      answer(JSON.stringify({ id, ok: false, error: tooLarge }));
      return;
    }
    handler.postMessage(origin + "\n" + place + "\n" + text).then(answer, () => {});
  });
})();
