// Telling the top-level document's request apart, and the guard's verdict (see top_document.h).
#include "shell/gtk/web_extension/top_document.h"

namespace corvane::gtk::extension {

// Classifies one request from its facts alone: decide() passes whatever is not the top document or
// has an allowed address, and picks the kind of refusal by whether a redirect led there.
bool is_top_document(const RequestFacts& request) {
    if (request.sec_fetch_dest) return *request.sec_fetch_dest == "document";
    if (request.redirected_from) return *request.redirected_from == request.page_uri;
    // Without the emptiness test, an empty request address would match a page with no address yet.
    return !request.page_uri.empty() && request.uri == request.page_uri;
}

Verdict decide(const RequestFacts& request, const shell::NavigationPolicy& policy) {
    if (!is_top_document(request) || shell::navigation_verdict(request.uri, policy) == shell::Navigation::allow)
        return Verdict::pass;
    return request.redirected_from ? Verdict::refuse_redirect : Verdict::refuse_fresh;
}

}  // namespace corvane::gtk::extension
