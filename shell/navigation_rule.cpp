// The site check, the asset-origin check and the navigation decision (see navigation_rule.h).
#include "shell/navigation_rule.h"

#include <algorithm>

namespace corvane::shell {

bool site_check(const url::Url& url, std::span<const std::string> hosts) {
    if (url.scheme() != "https") return false;
    if (url.port()) return false;
    if (!url.username().empty()) return false;
    if (!url.host()) return false;
    // Parsing has lowered the scheme and a domain host, so exact comparison is the check.
    const std::string_view host = url.host_text();
    return std::ranges::any_of(hosts, [host](const std::string& h) { return host == h; });
}

bool asset_origin_check(const url::Url& url, const AssetOrigin& origin) {
    if (!url.host()) return false;
    const std::string_view host = url.host_text();
    if (!origin.http_host.empty() && (url.scheme() == "http" || url.scheme() == "https"))
        return host == origin.http_host;
    // The private scheme is not special, so its host stays as written (no lowering): only the
    // exact "localhost" passes.
    return !origin.scheme.empty() && url.scheme() == origin.scheme && host == "localhost";
}

bool navigation_allowed(std::string_view text, const NavigationPolicy& policy) {
    if (auto url = url::parse(text)) {
        if (site_check(*url, policy.site_hosts)) return true;
        if (asset_origin_check(*url, policy.asset_origin)) return true;
    }
    // The blank page the engine opens itself, and only in exactly this form: a fragment or any
    // other spelling is refused like any foreign address.
    return text == "about:blank";
}

Navigation navigation_verdict(std::string_view text, const NavigationPolicy& policy) {
    if (navigation_allowed(text, policy)) return Navigation::allow;
    auto url = url::parse(text);
    if (!url) return Navigation::drop;
    const std::string& scheme = url->scheme();
    return scheme == "http" || scheme == "https" || scheme == "mailto" ? Navigation::open_outside
                                                                       : Navigation::drop;
}

}  // namespace corvane::shell
