// The site check, the asset-origin check and the navigation decision (see guard.h). This file
// depends only on the URL parser and the settings, because the web-process extension links it.
#include "app/guard.h"

#include "app/settings.h"

namespace corvane::app {

bool site_check(const url::Url& url) {
    if (url.scheme() != "https") return false;
    if (url.port()) return false;
    if (!url.username().empty()) return false;
    if (!url.host()) return false;
    // Parsing has lowered the scheme and a domain host, so exact comparison is the check.
    const std::string_view host = url.host_text();
    if (host == settings::app_host) return true;
    for (const auto& site : settings::site_hosts())
        if (host == site) return true;
    return false;
}

bool asset_origin_check(const url::Url& url, const shell::AssetOrigin& origin) {
    if (!url.host()) return false;
    const std::string_view host = url.host_text();
    if (!origin.http_host.empty() && (url.scheme() == "http" || url.scheme() == "https"))
        return host == origin.http_host;
    // The private scheme is not special, so its host stays as written (no lowering): only the
    // exact "localhost" passes.
    return !origin.scheme.empty() && url.scheme() == origin.scheme && host == "localhost";
}

bool navigation_allowed(std::string_view text, const shell::AssetOrigin& origin) {
    if (auto url = url::parse(text)) {
        if (site_check(*url)) return true;
        if (asset_origin_check(*url, origin)) return true;
    }
    // The blank page the engine opens itself, and only in exactly this form: a fragment or any
    // other spelling is refused like any foreign address.
    return text == "about:blank";
}

}  // namespace corvane::app
