// How the web process tells the request for a page's top-level document from every other
// request the page sends (frames, scripts, images, fetches), and what it does with it. Pure
// logic over the request's facts, so that it is tested without an engine.
//
// The engine names the destination in Sec-Fetch-Dest where it sends that header (https and
// loopback): "document" is the top-level document and only it. Elsewhere the page's own
// address is already the pending address when its document is requested, so the request whose
// address equals it is the document; a redirect is recognised by the address it was
// redirected from.
#pragma once

#include "shell/navigation_rule.h"
#include "shell/shell.h"

#include <optional>
#include <string_view>

namespace corvane::gtk::extension {

struct RequestFacts {
    std::optional<std::string_view> sec_fetch_dest;   // the header, when the request has it
    std::string_view uri;                             // the address requested
    std::string_view page_uri;                        // the page's address as the engine has it
    std::optional<std::string_view> redirected_from;  // the redirecting response's address
};

bool is_top_document(const RequestFacts& request);

enum class Verdict {
    pass,            // not the top document, or an address the guard allows
    refuse_redirect, // a redirect of the top document to a refused address: cancel it
    refuse_fresh,    // a new top-level request to a refused address: send it nowhere
};

// The guard's decision for one request: the top document's request passes when the navigation
// verdict on its address with `policy` is allow (shell/navigation_rule.h).
Verdict decide(const RequestFacts& request, const shell::NavigationPolicy& policy);

}  // namespace corvane::gtk::extension
