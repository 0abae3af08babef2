// The bridge round-trip benchmark's baseline: a bare WebKitGTK window whose page reaches the
// native side through the engine's own script-message channel with a reply, answered at once
// with the same refusal text Corvane's access check gives. It loads the stand-in's terminal
// page (trusting the stand-in's certificate for its host, as the test build does), so the page
// and its test agent are the same in both programs; bench/bridge_roundtrip.py drives the page.
//
// Usage: bench_bridge_bare URL CERT_PEM HOST
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>

namespace {

// Answers every call as Corvane answers a name outside its grant table.
gboolean on_call(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                 gpointer) {
    JSCValue* command = jsc_value_object_get_property(value, "command");
    char* name = jsc_value_to_string(command);
    char* text = g_strdup_printf("Command %s not allowed by ACL", name);
    webkit_script_message_reply_return_error_message(reply, text);
    g_free(text);
    g_free(name);
    g_object_unref(command);
    return TRUE;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: %s URL CERT_PEM HOST\n", argv[0]);
        return 2;
    }
    gtk_init(&argc, &argv);

    WebKitWebContext* context = webkit_web_context_new_ephemeral();
    GError* error = nullptr;
    GTlsCertificate* cert = g_tls_certificate_new_from_file(argv[2], &error);
    if (!cert) {
        std::fprintf(stderr, "certificate: %s\n", error->message);
        return 1;
    }
    webkit_web_context_allow_tls_certificate_for_host(context, cert, argv[3]);
    g_object_unref(cert);

    WebKitUserContentManager* content = webkit_user_content_manager_new();
    webkit_user_content_manager_register_script_message_handler_with_reply(content, "bench", nullptr);
    g_signal_connect(content, "script-message-with-reply-received::bench", G_CALLBACK(on_call), nullptr);

    GtkWidget* view = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context,
                                              "user-content-manager", content, nullptr));
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window), "Bare");
    gtk_window_set_default_size(GTK_WINDOW(window), 1280, 800);
    gtk_container_add(GTK_CONTAINER(window), view);
    g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
    gtk_widget_show_all(window);
    webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), argv[1]);
    gtk_main();
    return 0;
}
