// The start-up benchmark's baseline: a bare WebKitGTK window (one GtkWindow, one WebKitWebView
// of the same 1280 x 800 size as Corvane's) loading the URL it is given. When the first load
// finishes it reports the monotonic clock exactly as Corvane's ready hook (tests/standin/) does:
// whole microseconds of CLOCK_MONOTONIC and a newline, on the descriptor named by
// CORVANE_BENCH_READY_FD, or on standard output when that is not set. It then keeps running
// (the benchmark reads its memory and stops it), unless --exit is given.
//
// With --views N it opens N more windows of the same size beside the first, each loading URL
// with "?chart=1", "?chart=2", ... (the trading benchmark's chart windows).
//
// Usage: bench_bare_webview URL [--exit] [--views N] [--trust CERT_PEM HOST...]
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

bool exit_when_loaded = false;

void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer) {
    static bool reported = false;
    if (event != WEBKIT_LOAD_FINISHED || reported) return;
    reported = true;
    const std::string line = std::to_string(g_get_monotonic_time()) + "\n";
    const char* fd_text = std::getenv("CORVANE_BENCH_READY_FD");
    if (fd_text && *fd_text) {
        int fd = std::atoi(fd_text);
        (void)!write(fd, line.data(), line.size());
        close(fd);
    } else {
        std::fputs(line.c_str(), stdout);
        std::fflush(stdout);
    }
    if (exit_when_loaded) gtk_main_quit();
}

}  // namespace

int main(int argc, char** argv) {
    gtk_init(&argc, &argv);
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s URL [--exit] [--views N] [--trust CERT_PEM HOST...]\n",
                     argv[0]);
        return 2;
    }
    WebKitWebContext* context = webkit_web_context_get_default();
    int more_views = 0;
    for (int i = 2; i < argc; ++i) {
        if (std::strcmp(argv[i], "--exit") == 0) {
            exit_when_loaded = true;
        } else if (std::strcmp(argv[i], "--views") == 0 && i + 1 < argc) {
            more_views = std::atoi(argv[++i]);
        } else if (std::strcmp(argv[i], "--trust") == 0 && i + 1 < argc) {
            GError* error = nullptr;
            GTlsCertificate* cert = g_tls_certificate_new_from_file(argv[++i], &error);
            if (!cert) {
                std::fprintf(stderr, "cannot load %s: %s\n", argv[i], error->message);
                return 2;
            }
            for (; i + 1 < argc && argv[i + 1][0] != '-'; ++i)
                webkit_web_context_allow_tls_certificate_for_host(context, cert, argv[i + 1]);
            g_object_unref(cert);
        }
    }
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(window), 1280, 800);
    GtkWidget* view = webkit_web_view_new_with_context(context);
    gtk_container_add(GTK_CONTAINER(window), view);
    g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), nullptr);
    g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
    gtk_widget_show_all(window);
    webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), argv[1]);
    for (int n = 1; n <= more_views; ++n) {
        GtkWidget* w = gtk_window_new(GTK_WINDOW_TOPLEVEL);
        gtk_window_set_default_size(GTK_WINDOW(w), 1280, 800);
        GtkWidget* v = webkit_web_view_new_with_context(context);
        gtk_container_add(GTK_CONTAINER(w), v);
        gtk_widget_show_all(w);
        const std::string url = std::string(argv[1]) + "?chart=" + std::to_string(n);
        webkit_web_view_load_uri(WEBKIT_WEB_VIEW(v), url.c_str());
    }
    gtk_main();
    return 0;
}
