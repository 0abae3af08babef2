// The engine's downloads (see gtk_downloads.h).
#include "shell/gtk/gtk_downloads.h"

#include <glib/gstdio.h>
#include <gtk/gtk.h>

#include <algorithm>
#include <utility>

namespace corvane::gtk {

namespace {

// The suggested name as a plain file name: its last path part, no control characters, no
// leading dots; "download" when nothing is left.
std::string safe_file_name(const char* suggested) {
    std::string name = suggested ? suggested : "";
    if (auto slash = name.find_last_of("/\\"); slash != std::string::npos) name = name.substr(slash + 1);
    std::string out;
    for (unsigned char c : name)
        if (c >= 0x20 && c != 0x7F) out += static_cast<char>(c);
    while (!out.empty() && (out.front() == '.' || out.front() == ' ')) out.erase(0, 1);
    return out.empty() ? "download" : out;
}

// The hidden name beside `chosen` that the engine writes until the download is complete.
std::string partial_name(const std::string& chosen) {
    char* dir = g_path_get_dirname(chosen.c_str());
    char* base = g_path_get_basename(chosen.c_str());
    char* partial = g_build_filename(dir, (std::string(".") + base + ".part").c_str(), nullptr);
    std::string out = partial;
    g_free(partial);
    g_free(base);
    g_free(dir);
    return out;
}

}  // namespace

struct GtkDownloads::Download {
    GtkDownloads* owner = nullptr;
    WebKitDownload* download = nullptr;     // a reference of ours while tracked
    GtkFileChooserNative* chooser = nullptr;   // while the user is asked
    std::string chosen;    // the file the user chose
    std::string partial;   // what the engine writes until it has finished

    ~Download() {
        close_chooser();
        g_signal_handlers_disconnect_by_data(download, this);
        g_object_unref(download);
    }
    void close_chooser() {
        if (!chooser) return;
        GtkFileChooserNative* c = std::exchange(chooser, nullptr);
        g_signal_handlers_disconnect_by_data(c, this);
        gtk_native_dialog_destroy(GTK_NATIVE_DIALOG(c));
        g_object_unref(c);
    }

    static gboolean on_decide_destination(WebKitDownload* download, gchar* suggested, gpointer self) {
        auto* d = static_cast<Download*>(self);
        GtkWindow* parent = nullptr;
        if (WebKitWebView* view = webkit_download_get_web_view(download))
            parent = GTK_WINDOW(gtk_widget_get_toplevel(GTK_WIDGET(view)));
        d->chooser = gtk_file_chooser_native_new("Save file", parent, GTK_FILE_CHOOSER_ACTION_SAVE,
                                                 "_Save", "_Cancel");
        GtkFileChooser* files = GTK_FILE_CHOOSER(d->chooser);
        gtk_file_chooser_set_do_overwrite_confirmation(files, TRUE);
        const char* folder = g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD);
        gtk_file_chooser_set_current_folder(files, folder ? folder : g_get_home_dir());
        gtk_file_chooser_set_current_name(files, safe_file_name(suggested).c_str());
        gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(d->chooser), TRUE);
        g_signal_connect(d->chooser, "response", G_CALLBACK(&Download::on_chosen), d);
        // Shown, not run: the engine holds the download until on_chosen sets its destination.
        gtk_native_dialog_show(GTK_NATIVE_DIALOG(d->chooser));
        return TRUE;
    }
    static void on_chosen(GtkNativeDialog* dialog, gint response, gpointer self) {
        auto* d = static_cast<Download*>(self);
        char* chosen = response == GTK_RESPONSE_ACCEPT
                           ? gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog)) : nullptr;
        d->close_chooser();
        if (!chosen) {
            webkit_download_cancel(d->download);   // "failed", then "finished", forget it
            return;
        }
        d->chosen = chosen;
        g_free(chosen);
        d->partial = partial_name(d->chosen);
        webkit_download_set_allow_overwrite(d->download, FALSE);
        webkit_download_set_destination(d->download, d->partial.c_str());
    }
    static void on_failed(WebKitDownload*, GError*, gpointer self) {
        auto* d = static_cast<Download*>(self);
        d->close_chooser();
        if (!d->partial.empty()) (void)g_unlink(d->partial.c_str());
        d->partial.clear();   // "finished" follows "failed": nothing to rename
        d->chosen.clear();
    }
    static void on_finished(WebKitDownload*, gpointer self) {
        auto* d = static_cast<Download*>(self);
        GtkDownloads* owner = d->owner;
        if (!d->partial.empty()) {
            const bool renamed = g_rename(d->partial.c_str(), d->chosen.c_str()) == 0;
            if (!renamed) (void)g_unlink(d->partial.c_str());
            if (owner->notify_) owner->notify_(renamed ? "Download complete" : "Download failed", d->chosen);
        }
        owner->forget(d);   // deletes d
    }
};

GtkDownloads::GtkDownloads(WebKitWebContext* context, TakeGesture take_gesture, Notify notify)
    : started_(connect(context, "download-started", &GtkDownloads::on_started, this)),
      take_gesture_(std::move(take_gesture)),
      notify_(std::move(notify)) {}

GtkDownloads::~GtkDownloads() {
    cancel_all();
}

void GtkDownloads::on_started(WebKitWebContext*, WebKitDownload* download, gpointer self) {
    auto* owner = static_cast<GtkDownloads*>(self);
    WebKitWebView* view = webkit_download_get_web_view(download);
    if (!view || !owner->take_gesture_ || !owner->take_gesture_(view)) {
        g_debug("refused a download nobody asked for");
        webkit_download_cancel(download);
        return;
    }
    auto* d = new Download{owner, WEBKIT_DOWNLOAD(g_object_ref(download))};
    owner->downloads_.push_back(d);
    g_signal_connect(download, "decide-destination", G_CALLBACK(&Download::on_decide_destination), d);
    g_signal_connect(download, "failed", G_CALLBACK(&Download::on_failed), d);
    g_signal_connect(download, "finished", G_CALLBACK(&Download::on_finished), d);
}

void GtkDownloads::forget(Download* d) {
    downloads_.remove(d);
    delete d;
}

void GtkDownloads::cancel_all() {
    // Each record stops listening before the download is cancelled, so nothing is renamed or
    // told; what the engine wrote so far goes.
    std::list<Download*> all;
    all.swap(downloads_);
    for (Download* d : all) {
        d->close_chooser();
        g_signal_handlers_disconnect_by_data(d->download, d);
        webkit_download_cancel(d->download);
        if (!d->partial.empty()) (void)g_unlink(d->partial.c_str());
        delete d;
    }
}

}  // namespace corvane::gtk
