// The page side of the sign-in's code exchange, run once in the main window's page (the
// exchange's own origin) when a callback passed every check. The four values are written in
// as JSON string literals by signin/exchange_script.cpp.
//
// POST {"code", "verifier"} as JSON to the exchange address; on a 2xx answer whose JSON has a
// string "token", store it under the key and replace the page with /terminal. Any other answer
// or an exception tells the page with the failure event.
(async (address, code, verifier, key) => {
  let ok = false;
  try {
    const response = await fetch(address, {
      method: "POST",
      headers: { "Content-Type": "application/json" },
      body: JSON.stringify({ code: code, verifier: verifier }),
    });
    if (response.status >= 200 && response.status <= 299) {
      const body = await response.json();
      if (body && typeof body.token === "string") {
        localStorage.setItem(key, body.token);
        ok = true;
        location.replace("/terminal");
      }
    }
  } catch (e) {
  }
  if (!ok) {
    window.dispatchEvent(new CustomEvent("corvane-desktop-signin", { detail: { ok: false } }));
  }
})(@ADDRESS@, @CODE@, @VERIFIER@, @TOKEN_KEY@);
