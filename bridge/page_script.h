// The desktop bridge script: a resource file (bridge/page_script.js) with the single
// placeholder for the application host, embedded at build time and filled by the window
// builder for every window it builds.
#pragma once

#include <string>
#include <string_view>

namespace corvane::bridge {

// The page script with `app_host` inserted verbatim into its host comparison.
std::string page_script(std::string_view app_host);

}  // namespace corvane::bridge
