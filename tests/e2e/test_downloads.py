"""Downloads in the real engine: nothing is written unless the user started the download from
the window and chose where it goes. A frame's attachment without interaction, and a download
link the page clicks by script, write nothing anywhere under the test home; a download link the
user clicks asks with the file chooser (answered here through the X server) and lands complete
under the chosen name, with a notification."""

import time

import harness
from e2e_case import SessionCase
from test_bridge import notifications, watch_notifications


class Downloads(SessionCase):
    wayland = True

    def setUp(self):
        self.s = self.session()
        watch_notifications(self.s)
        self.window, self.page = self.start_terminal(self.s)
        self.wait_shows(self.s, self.window, "terminal")
        self.frame = self.s.wait_report("load", framed=True)
        self.root = self.s.dir

    def written(self, name):
        """Every file named `name` (or a partial of it) anywhere under the session's folders."""
        return [p for p in self.root.rglob("*") if name in p.name]

    def test_downloads_nobody_started_write_nothing(self):
        # The frame navigates itself to an attachment, and the page clicks a download link of
        # its own making (an untrusted click: no gesture).
        self.s.send(self.frame["id"], "navigate", url="/attachment?name=frame-report.csv")
        self.s.send(self.page["id"], "navigate", url="javascript:void((() => {"
                    "const a = document.createElement('a'); a.href = '/attachment?name=page-report.csv';"
                    "a.download = 'page-report.csv'; document.body.appendChild(a); a.click(); })())")
        time.sleep(4)
        self.assertEqual(self.written("frame-report.csv"), [])
        self.assertEqual(self.written("page-report.csv"), [])
        self.assertEqual(self.s.command(self.page["id"], "ping"), {"pong": True})
        self.assertEqual(len(self.s.windows()), 1)

    def test_a_download_the_user_clicks_asks_and_lands_under_the_chosen_name(self):
        self.s.send(self.page["id"], "navigate", url="javascript:void((() => {"
                    "const a = document.createElement('a'); a.id = 'dl'; a.textContent = 'download';"
                    "a.href = '/attachment?name=chosen-report.csv'; a.download = 'chosen-report.csv';"
                    "a.style.cssText = 'position: fixed; top: 40px; left: 8px; font-size: 24px;';"
                    "document.body.appendChild(a); })())")
        time.sleep(0.5)
        self.s.click_element(self.window, self.page["id"], "dl")
        # The file chooser: a dialog of the program beside the main window.
        chooser = harness.wait_for(lambda: next(iter(self.s.windows(title="Save file")), None),
                                   15, interval=0.3, what="the file chooser")
        self.s.screenshot("file-chooser")
        target = self.root / "home" / "saved-here.csv"
        # Ctrl+L opens the location field; the path typed there is the answer.
        self.s.key(chooser, "ctrl+a")
        self.s.type_text(chooser, str(target))
        self.s.key(chooser, "Return")
        harness.wait_for(lambda: target.exists(), 15, what="the downloaded file")
        harness.wait_for(lambda: notifications(self.s), 10, what="the notification")
        self.assertEqual(target.read_bytes(), b"time,price\n1,100\n" * 64)
        self.assertEqual([p.name for p in self.written("saved-here")], ["saved-here.csv"])
        self.assertEqual(notifications(self.s), [("Download complete", str(target))])
