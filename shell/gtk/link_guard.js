// The early exit of the navigation guard for link clicks, in the shell's isolated script world
// of a window's top-level document only. When the engine starts a navigation it stops every
// load of the document (the page's fetches and XHRs, its frames'), so a link the guard will
// refuse must not start one: such a click is cancelled here and its address handed to the UI
// process, which asks the window's guard (the one decision: it opens refused addresses
// outside, and an address it allows after all is loaded in the view). The pre-check below
// only says which addresses are plainly allowed; anything else goes to the guard. Everything
// that is not a plain link click (forms, scripts, redirects, modified clicks) is left to the
// engine, where the web process's guard refuses it.
//
// The page cannot run code in this world, so it cannot reach the handler or change the
// built-ins used here.
(() => {
  "use strict";
  const handler = window.webkit.messageHandlers["@LINK_HANDLER@"];
  const allowedHosts = @ALLOWED_HOSTS@;
  const assetScheme = @ASSET_SCHEME@;
  const UrlCtor = URL;
  let pending = null;   // the click this document's listener is still deciding

  // Plainly one of the forms the guard allows: https on an allowed host with neither a port
  // nor a user name, the asset origin, or exactly about:blank.
  const plainlyAllowed = (url, text) => {
    if (text === "about:blank") return true;
    if (url.protocol === "https:")
      return url.port === "" && url.username === "" && url.password === "" &&
             allowedHosts.includes(url.hostname);
    return url.protocol === assetScheme + ":" && url.hostname === "localhost";
  };

  // The link a click activates: the first <a> or <area> with an href on the event's path
  // (composedPath reaches into shadow trees).
  const linkOf = (event) => {
    for (const node of event.composedPath()) {
      if ((node instanceof HTMLAnchorElement || node instanceof HTMLAreaElement) &&
          node.hasAttribute("href"))
        return node;
    }
    return null;
  };

  // Whether following the link navigates this top-level document (and not a new or a named
  // browsing context): no target, or one that names this document; <base target> counts for
  // links without one.
  const targetsThisDocument = (link) => {
    let target = link.getAttribute("target");
    if (target === null) {
      const base = document.querySelector("base[target]");
      target = base ? base.getAttribute("target") : "";
    }
    target = target.trim().toLowerCase();
    return target === "" || target === "_self" || target === "_top" || target === "_parent";
  };

  // A navigation within this document (only its fragment changes) stops no load.
  const sameDocument = (url) => {
    if (url.hash === "" && !url.href.endsWith("#")) return false;
    const here = new UrlCtor(location.href);
    here.hash = "";
    const there = new UrlCtor(url.href);
    there.hash = "";
    return here.href === there.href;
  };

  // The address the guard must see, or null when the click is not one this script takes.
  const addressToGuard = (event) => {
    if (!event.isTrusted) return null;   // a click the page made itself is no user's
    if (event.button !== 0 || event.ctrlKey || event.shiftKey || event.metaKey || event.altKey)
      return null;   // new-window and download gestures: the engine and the new-window rule
    if (event.defaultPrevented) return null;
    const link = linkOf(event);
    if (!link || link.hasAttribute("download") || !targetsThisDocument(link)) return null;
    const text = link.href;
    let url;
    try {
      url = new UrlCtor(text);
    } catch (e) {
      return null;   // nothing the engine would navigate to
    }
    if (url.protocol === "javascript:" || sameDocument(url) || plainlyAllowed(url, text))
      return null;
    return text;
  };

  // Captured on the window, so the page's handlers cannot hide the click; decided once the
  // click has passed the page's own handlers, so a link the page cancels itself stays
  // cancelled and is not opened outside. A page that stops the click on its way back leaves
  // it to the engine, and so to the web process's guard.
  window.addEventListener("click", (event) => {
    const address = addressToGuard(event);
    pending = address === null ? null : { event, address };
  }, true);
  window.addEventListener("click", (event) => {
    const taken = pending;
    pending = null;
    if (!taken || taken.event !== event || event.defaultPrevented) return;
    event.preventDefault();
    handler.postMessage(taken.address);
  });
})();
