// The engine's downloads on GTK. A download writes nothing until the user has chosen where it
// goes: it must come from a click or key in the window that no outside opening or other
// download used up, with the engine's gesture state on the navigation that led to it (a frame
// the user did not interact with has none; the windows answer that through `take_gesture`);
// then the platform's file chooser asks, starting in the download folder with the suggested
// name made safe; the engine writes to a temporary name beside the chosen one, which is renamed
// on completion (removed on failure), and the user is told. Everything else is cancelled before
// a byte is written.
//
// The chooser is shown without a nested main loop (the event-loop thread never blocks): the
// engine holds the download until the answer sets its destination. cancel_all(), at the end of
// the run, cancels every download, chosen or still asking, closes their choosers and removes
// what they wrote, so Quit and SIGTERM end the program at once and leave no file behind.
//
// Loop thread only.
#pragma once

#include "shell/gtk/gobject_ptr.h"

#include <webkit2/webkit2.h>

#include <functional>
#include <list>
#include <string>

namespace corvane::gtk {

class GtkDownloads {
public:
    // True when the view's window has a gesture to spend, which the call then uses up.
    using TakeGesture = std::function<bool(WebKitWebView* view)>;
    // Tells the user that a download is complete or has failed (title, the chosen file).
    using Notify = std::function<void(const std::string& title, const std::string& body)>;

    GtkDownloads(WebKitWebContext* context, TakeGesture take_gesture, Notify notify);
    ~GtkDownloads();
    GtkDownloads(const GtkDownloads&) = delete;
    GtkDownloads& operator=(const GtkDownloads&) = delete;

    void cancel_all();

private:
    struct Download;
    static void on_started(WebKitWebContext*, WebKitDownload* download, gpointer self);
    void forget(Download* d);

    SignalConnection started_;   // the context may go first at the end of the run
    TakeGesture take_gesture_;
    Notify notify_;
    std::list<Download*> downloads_;   // each one this object let go ahead, until it has ended
};

}  // namespace corvane::gtk
