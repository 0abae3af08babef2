// Which addresses a window's top-level document may show: the site check, the asset-origin
// check and the navigation decision built from them, as pure functions over parsed URLs, the
// site hosts and the asset origin. The core's navigation guard (app/guard.h) decides with them,
// and so does a shell wherever it guards top-level documents outside the core (the GTK shell's
// web-process extension), with the hosts it was given in its ShellConfig: one rule, one source.
// Depends on the URL parser alone, so a web process can link it.
#pragma once

#include "base/url.h"
#include "shell/shell.h"
#include "shell/windows.h"

#include <span>
#include <string>
#include <string_view>

namespace corvane::shell {

// Scheme exactly "https", no explicit port (parsing drops a written 443), empty user name (the
// password is not examined), and a host equal to one of `hosts` (lower-case host names). Path,
// query and fragment are not examined.
[[nodiscard]] bool site_check(const url::Url& url, std::span<const std::string> hosts);

// The program's own local origin, in either of the shell's forms: scheme "http" or "https" with
// the shell's http_host, or the shell's private asset scheme with the host "localhost". The port
// is not examined. An empty http_host or scheme in `origin` means the shell has no such form.
[[nodiscard]] bool asset_origin_check(const url::Url& url, const AssetOrigin& origin);

// The navigation decision for the text of an address a top-level document is about to load:
// allowed when it parses and passes the site check or the asset-origin check, or when the text is
// exactly "about:blank". Everything else is refused.
[[nodiscard]] bool navigation_allowed(std::string_view url, std::span<const std::string> site_hosts,
                                      const AssetOrigin& origin);

// The verdict built on it, the one table the guard and the page's early click check are tested
// against: allow what navigation_allowed allows; of the rest, http, https and mailto addresses go
// outside (when the user caused the navigation) and everything else is dropped.
[[nodiscard]] Navigation navigation_verdict(std::string_view url, std::span<const std::string> site_hosts,
                                            const AssetOrigin& origin);

}  // namespace corvane::shell
