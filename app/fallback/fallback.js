// The offline page's retry: one request to the application host's root per click; any answer
// at all means the host is back, and the terminal replaces this page in the history.
// The two addresses are filled in from the build settings when the page is embedded.
(function () {
  "use strict";

  const appUrl = "%APP_URL%";
  const retryUrl = "%RETRY_URL%";
  const checkingText = "Connecting... / در حال اتصال";
  const offlineText = "Still offline. / هنوز اتصال برقرار نیست.";

  const button = document.getElementById("retry");
  const status = document.getElementById("status");

  button.addEventListener("click", function () {
    if (button.disabled) return;
    button.disabled = true;
    status.textContent = checkingText;
    // no-cors: the answer is opaque, so an error status of the server counts as an answer too.
    fetch(retryUrl, { mode: "no-cors", cache: "no-store" }).then(
      function () {
        location.replace(appUrl);
      },
      function () {
        button.disabled = false;
        status.textContent = offlineText;
      }
    );
  });
})();
