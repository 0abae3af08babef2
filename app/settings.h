// The program's identity and endpoints, fixed when it is built. The build settings
// (cmake/Settings.cmake) give the three host names and the update key; every address here is
// derived from them once, so no other copy of a host name exists in the program.
#pragma once

#include "corvane/build_settings.h"

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace corvane::settings {

// Identity.
inline constexpr std::string_view product_name = "Corvane";
inline constexpr std::string_view product_name_persian = "کوروان";
inline constexpr const std::string_view& version = build::version;  // CORVANE_VERSION
// The program's Debian package (cmake/Packaging.cmake names it from the same setting): a
// program that package installed can update itself through the system's package service.
inline constexpr std::string_view package_name = build::package_name;
inline constexpr std::string_view app_id = "com.corvane.desktop";
// The package's other metadata (description, vendor) lives with the package
// (cmake/Packaging.cmake); nothing in the program reads it.

// Window labels.
inline constexpr std::string_view main_label = "main";
inline constexpr std::string_view chart_label_prefix = "chart-";

// The web application's local-storage key for the sign-in token.
inline constexpr std::string_view token_key = "fx_token";

// Deep links: the desktop URL schemes (the deep-link service's and the sign-in callback's).
inline constexpr std::array<std::string_view, 1> deep_link_schemes = {"corvane"};

// Endpoints.
inline constexpr std::string_view app_host = build::app_host;
inline constexpr std::uint16_t probe_port = 443;          // the reachability probe's target
std::string app_url();                                    // https://APP_HOST/terminal
std::string api_base();                                   // https://API host
std::array<std::string, 2> site_hosts();                  // the bare domain and www.
std::array<std::string, 3> site_check_hosts();            // APP_HOST, then the site hosts
std::string update_manifest_url();                        // API_BASE/downloads/desktop/latest.json
std::string retry_url();                                  // https://APP_HOST/ (offline page)
std::string login_url();                                  // https://APP_HOST/login
std::string app_origin();                                 // https://APP_HOST (connect-src)
std::string remote_page_pattern();                        // https://APP_HOST/* (access rules)

// Updater configuration.
inline constexpr const std::string_view& update_public_key = build::update_public_key;
inline constexpr std::string_view windows_install_mode = "passive";

}  // namespace corvane::settings
