// The grant table and the access check (see access.h).
#include "bridge/access.h"

#include "app/settings.h"

#include <array>

namespace corvane::bridge {

namespace {

// Characters with a meaning of their own in the URL Pattern syntax; the subset we accept
// writes none of them, so every other character stands for itself.
constexpr std::string_view pattern_syntax = ":(){}?+\\";

bool is_plain_component(std::string_view text) {
    return text.find_first_of(pattern_syntax) == std::string_view::npos;
}

}  // namespace

std::optional<UrlPattern> UrlPattern::parse(std::string_view text) {
    const auto scheme_end = text.find("://");
    if (scheme_end == std::string_view::npos || scheme_end == 0) return std::nullopt;
    const auto authority_begin = scheme_end + 3;
    const auto path_begin = text.find('/', authority_begin);
    if (path_begin == std::string_view::npos) return std::nullopt;

    const std::string_view authority = text.substr(authority_begin, path_begin - authority_begin);
    const auto colon = authority.find(':');
    UrlPattern pattern;
    pattern.protocol_ = text.substr(0, scheme_end);
    pattern.hostname_ = authority.substr(0, colon);
    // A host given without a port: the pattern's port is the empty text.
    pattern.port_ = colon == std::string_view::npos ? "" : authority.substr(colon + 1);
    pattern.pathname_ = text.substr(path_begin);

    for (std::string_view component :
         {std::string_view(pattern.protocol_), std::string_view(pattern.hostname_),
          std::string_view(pattern.pathname_)}) {
        if (!is_plain_component(component)) return std::nullopt;
    }
    if (pattern.hostname_.empty() || authority.find('@') != std::string_view::npos ||
        pattern.pathname_.find('#') != std::string::npos ||
        pattern.port_.find_first_not_of("0123456789") != std::string::npos) {
        return std::nullopt;
    }
    return pattern;
}

bool UrlPattern::matches(const url::Url& url) const {
    // The URL's components as the URL API exposes them: an absent port, query or fragment is
    // the empty text.
    const std::string port = url.port() ? std::to_string(*url.port()) : "";
    const std::string& search = url.query() ? *url.query() : std::string();
    const std::string& hash = url.fragment() ? *url.fragment() : std::string();
    return glob_matches(protocol_, url.scheme()) && glob_matches(username_, url.username()) &&
           glob_matches(password_, url.password()) && glob_matches(hostname_, url.host_text()) &&
           glob_matches(port_, port) && glob_matches(pathname_, url.path()) &&
           glob_matches(search_, search) && glob_matches(hash_, hash);
}

bool glob_matches(std::string_view pattern, std::string_view text) {
    // Greedy matching with one backtrack point: the last "*" seen absorbs one more character
    // whenever the rest fails to match.
    std::size_t p = 0, t = 0;
    std::size_t star = std::string_view::npos, star_text = 0;
    while (t < text.size()) {
        if (p < pattern.size() && pattern[p] == '*') {
            star = p++;
            star_text = t;
        } else if (p < pattern.size() && pattern[p] == text[t]) {
            ++p;
            ++t;
        } else if (star != std::string_view::npos) {
            p = star + 1;
            t = ++star_text;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == '*') ++p;
    return p == pattern.size();
}

const std::vector<Grant>& grant_table() {
    static const std::vector<Grant> table = [] {
        // The pattern is built from the validated host setting and always parses; were it
        // ever not to, the rows would grant no remote page rather than every one.
        std::vector<UrlPattern> remote;
        if (auto pattern = UrlPattern::parse(settings::remote_page_pattern())) {
            remote.push_back(*pattern);
        }
        const std::vector<std::string> windows = {std::string(settings::main_label),
                                                  std::string(settings::chart_label_prefix) + "*"};
        // The four allow permissions, and nothing else.
        return std::vector<Grant>{
            {"notify", "allow-notify", windows, /*local_origin=*/true, remote},
            {"open_chart", "allow-open-chart", windows, /*local_origin=*/true, remote},
            {"sign_in_browser", "allow-sign-in-browser", windows, /*local_origin=*/true, remote},
            {"toggle_fullscreen", "allow-toggle-fullscreen", windows, /*local_origin=*/true, remote},
        };
    }();
    return table;
}

bool is_allowed(std::string_view command, std::string_view window_label,
                const shell::CallingPage& page) {
    for (const Grant& grant : grant_table()) {
        if (grant.command != command) continue;
        bool window_ok = false;
        for (const std::string& glob : grant.window_labels) {
            window_ok = window_ok || glob_matches(glob, window_label);
        }
        if (!window_ok) continue;
        if (page.local) {
            if (grant.local_origin) return true;
            continue;
        }
        // The engine's text of the calling document's address, parsed as the URL Standard
        // does; "null" (an opaque origin) or any other text that is not an absolute URL
        // matches no pattern.
        const auto url = url::parse(page.url);
        if (!url) continue;
        for (const UrlPattern& pattern : grant.remote_pages) {
            if (pattern.matches(*url)) return true;
        }
    }
    return false;
}

std::string acl_refusal(std::string_view command) {
    return "Command " + std::string(command) + " not allowed by ACL";
}

}  // namespace corvane::bridge
