// The page side of the desktop bridge: a resource file (app/page_script.js) with placeholders
// for the application host and the version, embedded at build time and filled by the window
// builder for every window it builds (so it lives with the builder; the native side of the
// bridge, bridge/, sits above the windows it serves).
#pragma once

#include <string>
#include <string_view>

namespace corvane::app {

// The page script with `app_host` inserted verbatim into its host comparison and `version`
// (the program's, as the desktop API reports it) into its version text.
std::string page_script(std::string_view app_host, std::string_view version);

}  // namespace corvane::app
