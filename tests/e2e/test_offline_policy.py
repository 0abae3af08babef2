"""The offline page's content security policy, enforced by the real engine: its own script
runs, a request to the application host is allowed and reaches the stand-in, a request to the
API host is refused by the engine and never reaches it. The scripts are run in the offline page
through the engine's remote inspector (tests/e2e/inspector.py): the page has no test agent."""

import unittest

import inspector
from e2e_case import SessionCase

INSPECTOR = "127.0.0.1:9222"

FETCH = """fetch(%s, {mode: "no-cors", cache: "no-store"})
             .then(function () { return "answered"; }, function (e) { return "failed"; })"""


class OfflinePolicy(SessionCase):
    wayland = True

    def test_offline_page_reaches_the_app_host_only(self):
        s = self.session()
        # Nothing listens when the program starts, so the probe brings the offline page; then
        # the exchange comes up and every request the page makes would be answered.
        s.start_program(extra_env={"WEBKIT_INSPECTOR_HTTP_SERVER": INSPECTOR})
        window = s.wait_windows(1)[0]
        self.wait_shows(s, window, "offline")
        s.start_exchange()
        page = inspector.connect(s, INSPECTOR, "/index.html")
        self.addCleanup(page.close)
        self.assertEqual(page.evaluate("location.pathname"), "/index.html")

        api = "https://%s/from-offline-page" % self.build.api_host
        self.assertEqual(page.evaluate(FETCH % repr(api)), "failed")
        app = "https://%s/" % self.build.app_host
        self.assertEqual(page.evaluate(FETCH % repr(app)), "answered")
        self.assertEqual(len(s.requests(self.build.app_host, "/")), 1)
        self.assertEqual(s.requests(self.build.api_host), [])
        self.assertEqual(s.connections("127.0.0.4:443"), [])
        # An inline script is refused too: only the page's own script file runs.
        self.assertEqual(page.evaluate(
            "new Promise(function (done) {"
            "  window.__inline = 'refused';"
            "  var s = document.createElement('script');"
            "  s.textContent = 'window.__inline = \"ran\"';"
            "  document.body.appendChild(s);"
            "  setTimeout(function () { done(window.__inline); }, 200); })"), "refused")


if __name__ == "__main__":
    unittest.main()
