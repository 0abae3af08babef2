// The chart-window benchmark's baseline (bench/charts.py): a bare WebKitGTK program whose page
// asks for new windows as Corvane's pages ask for chart windows, but each new window gets an
// independent web view (a web process of its own, the engine's default). The first window
// loads URL; a page's window.webkit.messageHandlers.open.postMessage(url) opens a further
// 1280 x 800 window on that address. When the first load finishes it reports the monotonic
// clock on the descriptor named by CORVANE_BENCH_READY_FD, as Corvane's benchmark hook does.
//
// The engine's memory knobs, to measure each against the default in the same run:
//   --cache-model viewer|browser|document   the web context's cache model
//   --no-page-cache                          no back-forward cache
//   --no-compositing                         no accelerated compositing (to see what it costs)
//   --memory-limit MB                        the web processes' memory-pressure limit, with the
//                                            pressure handler polled every second
// Usage: bench_charts_bare URL CERT_PEM HOST... [--cache-model M] [--no-page-cache]
//        [--no-compositing] [--memory-limit MB]
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

WebKitWebContext* context = nullptr;
WebKitSettings* settings = nullptr;

void report_ready(WebKitWebView*, WebKitLoadEvent event, gpointer) {
    static bool reported = false;
    if (event != WEBKIT_LOAD_FINISHED || reported) return;
    reported = true;
    const char* fd_text = std::getenv("CORVANE_BENCH_READY_FD");
    if (!fd_text || !*fd_text) return;
    const std::string line = std::to_string(g_get_monotonic_time()) + "\n";
    int fd = std::atoi(fd_text);
    (void)!write(fd, line.data(), line.size());
    close(fd);
}

void open_window(const char* url);

void on_open(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer) {
    JSCValue* value = webkit_javascript_result_get_js_value(result);
    if (!jsc_value_is_string(value)) return;
    char* url = jsc_value_to_string(value);
    open_window(url);
    g_free(url);
}

void open_window(const char* url) {
    // Every window has its own content manager with the same handler, as Corvane's windows do.
    WebKitUserContentManager* content = webkit_user_content_manager_new();
    webkit_user_content_manager_register_script_message_handler(content, "open");
    g_signal_connect(content, "script-message-received::open", G_CALLBACK(on_open), nullptr);
    GtkWidget* view = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context,
                                              "user-content-manager", content, "settings",
                                              settings, nullptr));
    g_object_unref(content);
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(window), 1280, 800);
    gtk_container_add(GTK_CONTAINER(window), view);
    g_signal_connect(view, "load-changed", G_CALLBACK(report_ready), nullptr);
    static bool first = true;
    if (first) g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
    first = false;
    gtk_widget_show_all(window);
    webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), url);
}

}  // namespace

int main(int argc, char** argv) {
    gtk_init(&argc, &argv);
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s URL CERT_PEM HOST... [--cache-model M] [--no-page-cache] "
                             "[--no-compositing] [--memory-limit MB]\n", argv[0]);
        return 2;
    }
    context = webkit_web_context_get_default();
    for (int i = 3; i + 1 < argc; ++i) {
        if (std::strcmp(argv[i], "--memory-limit") != 0) continue;
        WebKitMemoryPressureSettings* pressure = webkit_memory_pressure_settings_new();
        webkit_memory_pressure_settings_set_memory_limit(
            pressure, static_cast<guint>(std::strtoul(argv[i + 1], nullptr, 10)));
        webkit_memory_pressure_settings_set_poll_interval(pressure, 1.0);
        context = WEBKIT_WEB_CONTEXT(
            g_object_new(WEBKIT_TYPE_WEB_CONTEXT, "memory-pressure-settings", pressure, nullptr));
        webkit_memory_pressure_settings_free(pressure);
    }
    GError* error = nullptr;
    GTlsCertificate* cert = g_tls_certificate_new_from_file(argv[2], &error);
    if (!cert) {
        std::fprintf(stderr, "cannot load %s: %s\n", argv[2], error->message);
        return 2;
    }
    bool page_cache = true;
    bool compositing = true;
    for (int i = 3; i < argc; ++i) {
        if (std::strcmp(argv[i], "--no-page-cache") == 0) {
            page_cache = false;
        } else if (std::strcmp(argv[i], "--memory-limit") == 0 && i + 1 < argc) {
            ++i;   // read above, before the context exists
        } else if (std::strcmp(argv[i], "--no-compositing") == 0) {
            compositing = false;
        } else if (std::strcmp(argv[i], "--cache-model") == 0 && i + 1 < argc) {
            const char* m = argv[++i];
            webkit_web_context_set_cache_model(
                context, std::strcmp(m, "viewer") == 0     ? WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER
                         : std::strcmp(m, "document") == 0 ? WEBKIT_CACHE_MODEL_DOCUMENT_BROWSER
                                                           : WEBKIT_CACHE_MODEL_WEB_BROWSER);
        } else {
            webkit_web_context_allow_tls_certificate_for_host(context, cert, argv[i]);
        }
    }
    g_object_unref(cert);
    settings = webkit_settings_new_with_settings("enable-page-cache", page_cache, nullptr);
    if (!compositing)
        webkit_settings_set_hardware_acceleration_policy(settings,
                                                         WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    open_window(argv[1]);
    gtk_main();
    return 0;
}
