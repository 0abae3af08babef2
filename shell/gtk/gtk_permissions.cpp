// What a window's page may ask the engine for: no permission is granted (notifications,
// location, camera, microphone…), the engine's own notifications are never shown, and script
// dialogs show nothing.
#include "shell/gtk/gtk_window.h"

namespace corvane::gtk {

gboolean GtkWindows::Window::on_permission(WebKitWebView*, WebKitPermissionRequest* request, gpointer) {
    // Pages get no engine grant: notifications, location, camera, microphone, …
    webkit_permission_request_deny(request);
    return TRUE;
}

gboolean GtkWindows::Window::on_query_permission(WebKitWebView*, WebKitPermissionStateQuery* query, gpointer) {
    webkit_permission_state_query_finish(query, WEBKIT_PERMISSION_STATE_DENIED);
    return TRUE;
}

gboolean GtkWindows::Window::on_show_notification(WebKitWebView*, WebKitNotification*, gpointer) {
    return TRUE;   // never shown: the pages' notifications go through the bridge
}

gboolean GtkWindows::Window::on_script_dialog(WebKitWebView*, WebKitScriptDialog* dialog, gpointer) {
    // alert, confirm and prompt show nothing: confirm answers false, prompt null, and a
    // page cannot hold a window open with a before-unload question.
    switch (webkit_script_dialog_get_dialog_type(dialog)) {
    case WEBKIT_SCRIPT_DIALOG_CONFIRM:
        webkit_script_dialog_confirm_set_confirmed(dialog, FALSE);
        break;
    case WEBKIT_SCRIPT_DIALOG_BEFORE_UNLOAD_CONFIRM:
        webkit_script_dialog_confirm_set_confirmed(dialog, TRUE);
        break;
    default:
        break;
    }
    return TRUE;
}

}  // namespace corvane::gtk
