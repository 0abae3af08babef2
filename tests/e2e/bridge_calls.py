"""Every way a document has to call the desktop bridge's commands, as one script, for the cases
that show a document outside the grant refused whichever way it tries: the invoke function; a
call event of its own making handed to the shell's relay (the shell's event names and wire
format, shell/gtk/wire.h) claiming the application host as its origin and the top frame as its
own; and the native message handler, looked for in its own world.

    answers = case.evaluate(session, frame["id"], bridge_calls.every_way(build.app_host))
    case.assertEqual(answers, bridge_calls.REFUSED)

`every_way` is the body of an async function (BridgeCase.evaluate runs one in a stand-in page).
"""

import json

ACL = "Command %s not allowed by ACL"
COMMANDS = ("notify", "open_chart", "toggle_fullscreen", "sign_in_browser")

_EVERY_WAY = """
    const commands = %(commands)s;
    const args = {notify: {title: "t", body: "b"}, open_chart: {url: "https://%(app)s/terminal"}};
    const outcome = (p) => p.then((v) => ({value: v}), (e) => ({error: e}));
    const forged = (command, a) => new Promise((resolve) => {
      const id = "forged-" + command;
      const listener = (e) => {
        const answer = JSON.parse(e.detail);
        if (answer.id !== id) return;
        removeEventListener("corvane-bridge-answer", listener);
        resolve(answer.ok ? {value: answer.value} : {error: answer.error});
      };
      addEventListener("corvane-bridge-answer", listener);
      dispatchEvent(new CustomEvent("corvane-bridge-call", {detail: id + "\\n" +
          JSON.stringify(command) + "\\n" +
          JSON.stringify(Object.assign({origin: "https://%(app)s"}, a)) +
          "\\nhttps://%(app)s\\ntop"}));
    });
    const out = {handler: typeof (window.webkit && window.webkit.messageHandlers &&
                                  window.webkit.messageHandlers.corvane)};
    for (const c of commands) {
      out[c] = await outcome(window.__CORVANE_INVOKE__(c, args[c] || {}));
      out["forged " + c] = await forged(c, args[c] || {});
    }
    return out;"""

# What every_way answers in a document the grant does not cover: no native handler in its
# world, and every command refused by the access check, called either way.
REFUSED = dict({"handler": "undefined"}, **{c: {"error": ACL % c} for c in COMMANDS},
               **{"forged " + c: {"error": ACL % c} for c in COMMANDS})


def every_way(app_host):
    """The script, claiming `app_host` (the application host) as the caller's origin."""
    return _EVERY_WAY % {"commands": json.dumps(list(COMMANDS)), "app": app_host}
