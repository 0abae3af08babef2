// The bridge's access rules: the grant table and the check every call passes before it is
// dispatched. The table is fixed when the program is built: four rows, one per command, each
// granting the main window and the chart windows, on the asset origin and on pages of the
// application host. Every other name (another case, a command of the window shell, a
// platform service) has no row and is refused.
#pragma once

#include "base/url.h"
#include "shell/bridge.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace corvane::bridge {

// A URL pattern as the URL Pattern standard builds one from a constructor string, for the
// subset the grant table is written in: "scheme://hostname[:port]/pathname" whose component
// texts are literal apart from "*", which stands for any run of characters. What the string
// leaves out follows the standard: no port with a host given means the empty port (so only a
// URL whose port is the scheme's default matches); user name, password, query and fragment
// are not given and match anything.
class UrlPattern {
public:
    // nullopt for text outside that subset (named groups, regular expressions, modifiers,
    // user info, a query or fragment part), so no pattern is ever read more widely than written.
    static std::optional<UrlPattern> parse(std::string_view constructor_string);

    // Matches each component of the parsed URL (scheme, host, port, path, query, fragment,
    // as the URL Standard serializes them) against the pattern's.
    [[nodiscard]] bool matches(const url::Url& url) const;

private:
    std::string protocol_;
    std::string username_ = "*";
    std::string password_ = "*";
    std::string hostname_;
    std::string port_;
    std::string pathname_;
    std::string search_ = "*";
    std::string hash_ = "*";
};

// One row of the grant table.
struct Grant {
    std::string command;
    std::string permission;                   // the allow permission the row comes from
    std::vector<std::string> window_labels;   // glob patterns
    bool local_origin = false;                // the asset origin (the program's own pages)
    std::vector<UrlPattern> remote_pages;     // patterns over the calling page's full URL
};

// The rules in force, built once from the settings.
const std::vector<Grant>& grant_table();

// "*" matches any run of characters (also none); every other character only itself.
[[nodiscard]] bool glob_matches(std::string_view pattern, std::string_view text);

// The access check: true when a row for `command` (byte for byte) grants `window_label` and
// the calling page.
[[nodiscard]] bool is_allowed(std::string_view command, std::string_view window_label,
                              const shell::CallingPage& page);

// The refusal text: "Command " + name + " not allowed by ACL".
[[nodiscard]] std::string acl_refusal(std::string_view command);

}  // namespace corvane::bridge
