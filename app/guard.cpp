// The program's site check and navigation decision (see guard.h).
#include "app/guard.h"

#include "app/settings.h"
#include "shell/navigation_rule.h"

namespace corvane::app {

bool site_check(const url::Url& url) { return shell::site_check(url, settings::site_check_hosts()); }

shell::Navigation navigation_verdict(std::string_view text, const shell::AssetOrigin& origin) {
    const auto hosts = settings::site_check_hosts();
    return shell::navigation_verdict(text, shell::NavigationPolicy{{hosts.begin(), hosts.end()}, origin});
}

}  // namespace corvane::app
