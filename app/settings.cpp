// Addresses derived from the build settings (see settings.h).
#include "app/settings.h"

namespace corvane::settings {

namespace {
// Builds addresses as fresh strings on each call: page addresses start from app_origin(), service
// ones from api_base(), while the host lists carry bare names without a scheme.
const std::string https = "https://";
}

// Has no trailing slash, since the functions below append paths that begin with one.
std::string app_origin() { return https + std::string(app_host); }
std::string app_url() { return app_origin() + "/terminal"; }
std::string retry_url() { return app_origin() + "/"; }
std::string login_url() { return app_origin() + "/login"; }
std::string remote_page_pattern() { return app_origin() + "/*"; }
std::string api_base() { return https + build::api_host; }
std::string update_manifest_url() { return api_base() + "/downloads/desktop/latest.json"; }
std::array<std::string, 2> site_hosts() {
    return {std::string(build::site_domain), "www." + std::string(build::site_domain)};
}

std::array<std::string, 3> site_check_hosts() {
    auto sites = site_hosts();
    return {std::string(app_host), std::move(sites[0]), std::move(sites[1])};
}

}  // namespace corvane::settings
