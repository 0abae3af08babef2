// Which addresses a window's top-level document may show: the navigation policy (the site hosts
// and the asset origin, one value) and the site check, the asset-origin check and the verdict
// built from them, as pure functions over parsed URLs. Every shell applies navigation_verdict
// to its policy (the site hosts of its ShellConfig, its own asset origin) wherever its engine
// decides a navigation: the GTK shell in its web-process extension and its UI's policy
// decisions, the in-process test shell on every navigation. The core asks the same function
// with the same hosts (app/guard.h). One rule, one source; depends on the URL parser alone,
// so a web process can link it.
#pragma once

#include "base/url.h"
#include "shell/shell.h"
#include "shell/windows.h"

#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace corvane::shell {

// Where a window's top-level document may go: https pages of the site hosts (lower-case host
// names, the application host first) and the shell's own local origin.
struct NavigationPolicy {
    std::vector<std::string> site_hosts;
    AssetOrigin asset_origin;
};

// Scheme exactly "https", no explicit port (parsing drops a written 443), empty user name (the
// password is not examined), and a host equal to one of `hosts` (lower-case host names). Path,
// query and fragment are not examined.
[[nodiscard]] bool site_check(const url::Url& url, std::span<const std::string> hosts);

// The program's own local origin, in either of the shell's forms: scheme "http" or "https" with
// the shell's http_host, or the shell's private asset scheme with the host "localhost". The port
// is not examined. An empty http_host or scheme in `origin` means the shell has no such form.
[[nodiscard]] bool asset_origin_check(const url::Url& url, const AssetOrigin& origin);

// The navigation decision for the text of an address a top-level document is about to load:
// allowed when it parses and passes the site check with the policy's hosts or the asset-origin
// check with its origin, or when the text is exactly "about:blank". Everything else is refused.
[[nodiscard]] bool navigation_allowed(std::string_view url, const NavigationPolicy& policy);

// The verdict built on it, the one table the shells and the page's early click check are tested
// against: allow what navigation_allowed allows; of the rest, http, https and mailto addresses go
// outside (when the user caused the navigation) and everything else is dropped.
[[nodiscard]] Navigation navigation_verdict(std::string_view url, const NavigationPolicy& policy);

// The verdict `decide` gives, or drop when it cannot give one (it throws): a navigation that
// could not be decided is refused, never loaded. The shells decide through this.
template <class Decide>
[[nodiscard]] Navigation fail_closed(Decide&& decide) noexcept {
    try {
        return decide();
    } catch (...) {
        return Navigation::drop;
    }
}

}  // namespace corvane::shell
