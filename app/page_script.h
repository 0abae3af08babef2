// The page side of the desktop bridge: a resource file (app/page_script.js) with the single
// placeholder for the application host, embedded at build time and filled by the window
// builder for every window it builds (so it lives with the builder; the native side of the
// bridge, bridge/, sits above the windows it serves).
#pragma once

#include <string>
#include <string_view>

namespace corvane::app {

// The page script with `app_host` inserted verbatim into its host comparison.
std::string page_script(std::string_view app_host);

}  // namespace corvane::app
