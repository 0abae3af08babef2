// The web-process extension: the navigation guard on top-level documents. It runs inside each
// web process, where WebKitWebPage::send-request sees every request before it leaves and can
// tell the top-level document's request from a frame's (see top_document.h). It applies the
// navigation verdict (shell/navigation_rule.h) to the shell's navigation policy, which the UI
// process hands it (the site hosts and the asset origin), as the UI process does for what it
// decides itself, and tells the view which address it refused and the verdict on it, so that
// the UI process can open it outside.
#include "shell/gtk/web_extension/protocol.h"
#include "shell/gtk/web_extension/top_document.h"
#include "shell/navigation_rule.h"

#include <webkit2/webkit-web-extension.h>

#include <optional>
#include <string>
#include <vector>

namespace {

using corvane::gtk::extension::RequestFacts;
using corvane::gtk::extension::Verdict;

// Set once when the web process loads the extension, read by every page of that process.
corvane::shell::NavigationPolicy g_policy;

// Names the refused address and the guard's verdict on it, decided here once.
void tell_view(WebKitWebPage* page, const char* uri) {
    namespace ext = corvane::gtk::extension;
    const auto decided = corvane::shell::fail_closed(
        [uri] { return corvane::shell::navigation_verdict(uri, g_policy); });
    const char* verdict =
        decided == corvane::shell::Navigation::open_outside ? ext::verdict_open_outside : ext::verdict_drop;
    WebKitUserMessage* message = webkit_user_message_new(
        ext::refused_message, g_variant_new(ext::refused_message_type, uri, verdict));
    webkit_web_page_send_message_to_view(page, message, nullptr, nullptr, nullptr);
}

gboolean on_send_request(WebKitWebPage* page, WebKitURIRequest* request,
                         WebKitURIResponse* redirected_response, gpointer) {
    const char* uri = webkit_uri_request_get_uri(request);
    if (!uri) return FALSE;
    SoupMessageHeaders* headers = webkit_uri_request_get_http_headers(request);
    const char* dest = headers ? soup_message_headers_get_one(headers, "Sec-Fetch-Dest") : nullptr;
    const char* page_uri = webkit_web_page_get_uri(page);
    const char* from = redirected_response ? webkit_uri_response_get_uri(redirected_response)
                                           : nullptr;
    RequestFacts facts{dest ? std::optional<std::string_view>(dest) : std::nullopt, uri,
                       page_uri ? page_uri : "",
                       from ? std::optional<std::string_view>(from) : std::nullopt};
    Verdict verdict;
    try {
        verdict = corvane::gtk::extension::decide(facts, g_policy);
    } catch (...) {
        // The check failed to run: refuse rather than let an unchecked document load.
        verdict = corvane::gtk::extension::is_top_document(facts)
                      ? (from ? Verdict::refuse_redirect : Verdict::refuse_fresh)
                      : Verdict::pass;
    }
    switch (verdict) {
    case Verdict::pass:
        return FALSE;
    case Verdict::refuse_redirect:
        // Cancelling a redirect keeps the page that was shown before.
        tell_view(page, uri);
        return TRUE;
    case Verdict::refuse_fresh: {
        // Cancelling a fresh request here would blank the page; sending it to a scheme whose
        // handler fails keeps the old page (the UI suppresses the error page).
        std::string refused = uri;
        webkit_uri_request_set_uri(request, corvane::gtk::extension::refused_address);
        tell_view(page, refused.c_str());
        return FALSE;
    }
    }
    return FALSE;
}

void on_page_created(WebKitWebExtension*, WebKitWebPage* page, gpointer) {
    // The handler needs no data of its own, so nothing has to outlive the page.
    g_signal_connect(page, "send-request", G_CALLBACK(on_send_request), nullptr);
}

}  // namespace

extern "C" G_MODULE_EXPORT void webkit_web_extension_initialize_with_user_data(
    WebKitWebExtension* extension, const GVariant* user_data) {
    auto* data = const_cast<GVariant*>(user_data);
    if (data && g_variant_is_of_type(data, G_VARIANT_TYPE(corvane::gtk::extension::init_data_type))) {
        const char *scheme = nullptr, *http_host = nullptr, *fallback = nullptr;
        GVariantIter* hosts = nullptr;
        g_variant_get(data, "(&s&s&sas)", &scheme, &http_host, &fallback, &hosts);
        g_policy.asset_origin.scheme = scheme;
        g_policy.asset_origin.http_host = http_host;
        g_policy.asset_origin.fallback_url = fallback;
        const char* host = nullptr;
        while (g_variant_iter_next(hosts, "&s", &host)) g_policy.site_hosts.emplace_back(host);
        g_variant_iter_free(hosts);
    }
    // Without the data the asset origin and the site hosts stay empty and only about:blank
    // passes: the guard fails closed.
    g_signal_connect(extension, "page-created", G_CALLBACK(on_page_created), nullptr);
}
