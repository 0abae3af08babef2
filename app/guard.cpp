// The program's site check and navigation decision (see guard.h).
#include "app/guard.h"

#include "app/settings.h"
#include "shell/navigation_rule.h"

namespace corvane::app {

bool site_check(const url::Url& url) { return shell::site_check(url, settings::site_check_hosts()); }

bool navigation_allowed(std::string_view text, const shell::AssetOrigin& origin) {
    return shell::navigation_allowed(text, settings::site_check_hosts(), origin);
}

shell::Navigation navigation_verdict(std::string_view text, const shell::AssetOrigin& origin) {
    return shell::navigation_verdict(text, settings::site_check_hosts(), origin);
}

}  // namespace corvane::app
