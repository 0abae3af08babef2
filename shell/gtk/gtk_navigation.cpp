// A window's navigations on GTK: the shell's navigation policy applied where the UI process
// decides (the view's policy decisions for addresses that never become a request, and the link
// guard's clicks), the verdicts the web-process extension sent with the addresses it refused,
// outside openings under the gesture rule, new-window requests, and the document loads that
// follow (the refused address's error page, a top-level about:srcdoc, the committed address).
#include "shell/gtk/gtk_window.h"

#include "shell/gtk/web_extension/protocol.h"
#include "shell/gtk/wire.h"
#include "shell/navigation_rule.h"

#include <cstring>
#include <string_view>
#include <utility>

namespace corvane::gtk {

namespace {

bool has_scheme(const char* uri, std::string_view scheme) {
    return uri && std::strncmp(uri, scheme.data(), scheme.size()) == 0 && uri[scheme.size()] == ':';
}

}  // namespace

shell::Navigation GtkWindows::Window::ask_navigation(const std::string& url) const {
    return shell::fail_closed(
        [&] { return shell::navigation_verdict(url, engine->navigation_policy()); });
}

void GtkWindows::Window::carry_out(shell::Navigation verdict, const std::string& url, bool gesture) {
    if (verdict != shell::Navigation::open_outside) return;
    if (!gesture || !input_since_opening) {
        g_debug("dropped an outside opening nobody asked for: %s", url.c_str());
        return;
    }
    input_since_opening = false;
    if (auto handler = options.on_open_outside) guarded([&] { handler(url); });
}

void GtkWindows::Window::tell_new_window(const std::string& url, bool gesture) {
    auto verdict = shell::Navigation::drop;
    if (auto handler = options.on_new_window) guarded([&] { verdict = handler(url); });
    carry_out(verdict, url, gesture);
}

gboolean GtkWindows::Window::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                              WebKitPolicyDecisionType type, gpointer self) {
    auto* w = static_cast<Window*>(self);
    if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
    auto* navigation = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
    WebKitNavigationAction* action =
        webkit_navigation_policy_decision_get_navigation_action(navigation);
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    if (!uri) uri = "";
    if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
        // A link or form aimed at a new browsing context; the engine opens nothing.
        webkit_policy_decision_ignore(decision);
        w->tell_new_window(uri, webkit_navigation_action_is_user_gesture(action));
        return TRUE;
    }
    const bool gesture = webkit_navigation_action_is_user_gesture(action);
    w->last_action_gesture = gesture;
    // A frame's srcdoc document and one at the top level look alike here; only the top-level
    // load that follows tells (see on_load_changed).
    w->srcdoc_pending = std::strcmp(uri, "about:srcdoc") == 0;
    if (!wire::decided_in_ui(uri)) return FALSE;   // the web process guards it
    // Asked for frames' navigations too (the engine does not tell them apart): an address
    // a frame may load is one the guard allows, and what it refuses only goes outside with
    // the user's gesture.
    const shell::Navigation verdict = w->ask_navigation(uri);
    if (verdict == shell::Navigation::allow) {
        webkit_policy_decision_use(decision);
        return TRUE;
    }
    webkit_policy_decision_ignore(decision);
    w->carry_out(verdict, uri, gesture);
    return TRUE;
}

GtkWidget* GtkWindows::Window::on_create(WebKitWebView*, WebKitNavigationAction* action, gpointer self) {
    // window.open(): the engine's pop-up is refused; the rule decides what happens.
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    static_cast<Window*>(self)->tell_new_window(uri ? uri : "",
                                                webkit_navigation_action_is_user_gesture(action));
    return nullptr;
}

gboolean GtkWindows::Window::on_user_message(WebKitWebView*, WebKitUserMessage* message, gpointer self) {
    if (std::strcmp(webkit_user_message_get_name(message), extension::refused_message) != 0)
        return FALSE;
    GVariant* parameters = webkit_user_message_get_parameters(message);
    if (!parameters || !g_variant_is_of_type(parameters, G_VARIANT_TYPE(extension::refused_message_type)))
        return TRUE;
    // Refused in the web process, which says what to do with it; the window keeps its page.
    const char *uri = nullptr, *verdict = nullptr;
    g_variant_get(parameters, "(&s&s)", &uri, &verdict);
    auto* w = static_cast<Window*>(self);
    if (std::strcmp(verdict, extension::verdict_open_outside) == 0)
        w->carry_out(shell::Navigation::open_outside, uri, w->last_action_gesture);
    return TRUE;
}

gboolean GtkWindows::Window::on_load_failed(WebKitWebView*, WebKitLoadEvent, gchar* failing_uri, GError*,
                                            gpointer) {
    // A refused navigation ends here: keep the old page instead of an error page.
    return has_scheme(failing_uri, extension::refused_scheme) ? TRUE : FALSE;
}

void GtkWindows::Window::on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer self) {
    auto* w = static_cast<Window*>(self);
    // Any load (a navigation the program asked for, say) gives the view a web process again.
    if (event == WEBKIT_LOAD_STARTED) w->recover_url.reset();
    if (event == WEBKIT_LOAD_COMMITTED) {
        const char* uri = webkit_web_view_get_uri(view);
        w->committed_url = uri ? uri : "";
    }
    if (event == WEBKIT_LOAD_COMMITTED && std::exchange(w->srcdoc_pending, false)) {
        // "about:srcdoc" becomes no request, and its policy call cannot be told from a
        // frame's srcdoc document; the engine commits it at once, so a top-level one is
        // refused here: the window goes back to the page it showed.
        const char* uri = webkit_web_view_get_uri(view);
        if (uri && std::string_view(uri).starts_with("about:srcdoc")) {
            g_debug("refused about:srcdoc at the top level");
            if (webkit_web_view_can_go_back(view)) webkit_web_view_go_back(view);
            else webkit_web_view_load_uri(view, "about:blank");
        }
    }
    if (event == WEBKIT_LOAD_FINISHED) w->engine->load_finished();
}

gboolean GtkWindows::Window::on_input(GtkWidget*, GdkEvent*, gpointer self) {
    static_cast<Window*>(self)->input_since_opening = true;
    return FALSE;   // the view handles the event as ever
}

void GtkWindows::Window::on_link_message(WebKitUserContentManager*, WebKitJavascriptResult* result,
                                         gpointer self) {
    // A link click the top-level document's link guard cancelled before the engine began a
    // navigation (which would have stopped the page's loads). The guard decides it as it
    // decides every top-level navigation: it opens refused addresses outside; what it
    // allows after all is loaded here.
    auto* w = static_cast<Window*>(self);
    JSCValue* value = webkit_javascript_result_get_js_value(result);
    if (!value || !jsc_value_is_string(value)) return;
    char* chars = jsc_value_to_string(value);
    std::string url = chars ? chars : "";
    g_free(chars);
    if (url.empty()) return;
    // The link guard takes trusted clicks only, so the user caused this one.
    const shell::Navigation verdict = w->ask_navigation(url);
    if (verdict == shell::Navigation::allow) webkit_web_view_load_uri(w->view, url.c_str());
    else w->carry_out(verdict, url, /*gesture=*/true);
}

}  // namespace corvane::gtk
