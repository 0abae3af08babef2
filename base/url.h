// URLs as the WHATWG URL Standard defines them (https://url.spec.whatwg.org/): the URL record,
// the basic URL parser, the URL serializer (href), the component getters and the origin.
//
// Every check the program makes on an address (the site check, the app-page check, the
// asset-origin check, the bridge's remote pattern, "bad_url", deep-link recognition, the sign-in
// callback) works on a parsed Url and never on the raw text, and the parser follows the standard
// to the letter: an address that we parse differently from the web engine would be one we judge
// "ours" while the engine loads someone else's.
//
//     auto url = corvane::url::parse("HTTPS://Example.COM:443/a/../b?x#y");
//     // url->href() == "https://example.com/b?x#y", url->port() == std::nullopt
//
// A parse failure is std::nullopt; nothing here throws or aborts on any input. (The result is
// std::optional rather than corvane::Expected because the failure carries no text, and because
// the fuzz target is built by Debian's clang 14, which cannot compile libstdc++'s <expected>.)
#pragma once

#include "base/url_host.h"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace corvane::url {

// https://url.spec.whatwg.org/#special-scheme: ftp, file, http, https, ws, wss.
[[nodiscard]] bool is_special_scheme(std::string_view scheme);
// https://url.spec.whatwg.org/#default-port: 21, 80, 443 for the special schemes that have one.
[[nodiscard]] std::optional<std::uint16_t> default_port(std::string_view scheme);

// https://html.spec.whatwg.org/multipage/browsers.html#concept-origin
// Either opaque, or a tuple of scheme, host and port (the domain member is never set by URL
// parsing and is left out).
class Origin {
public:
    static Origin opaque() { return Origin(); }
    static Origin tuple(std::string scheme, Host host, std::optional<std::uint16_t> port);

    [[nodiscard]] bool is_opaque() const { return !host_.has_value(); }
    // Tuple members; empty / nullopt for an opaque origin.
    [[nodiscard]] const std::string& scheme() const { return scheme_; }
    [[nodiscard]] const std::optional<Host>& host() const { return host_; }
    [[nodiscard]] std::optional<std::uint16_t> port() const { return port_; }

    // https://html.spec.whatwg.org/multipage/browsers.html#ascii-serialisation-of-an-origin
    // "null" for an opaque origin, otherwise scheme "://" host [":" port].
    [[nodiscard]] std::string serialize() const;

    // https://html.spec.whatwg.org/multipage/browsers.html#same-origin
    // Tuple origins are the same when scheme, host and port are. An opaque origin is only the
    // same as itself, an identity these copied values do not keep, so it is never the same as
    // anything here: a check that compares origins never lets an opaque one through.
    [[nodiscard]] bool is_same_origin(const Origin& other) const;

private:
    Origin() = default;

    std::string scheme_;
    std::optional<Host> host_;
    std::optional<std::uint16_t> port_;
};

// https://url.spec.whatwg.org/#concept-url
class Url {
public:
    // https://url.spec.whatwg.org/#concept-url-scheme: ASCII, lower case, without the ":".
    [[nodiscard]] const std::string& scheme() const { return scheme_; }
    // Percent-encoded as stored; empty when absent.
    [[nodiscard]] const std::string& username() const { return username_; }
    [[nodiscard]] const std::string& password() const { return password_; }
    // nullopt is the null host (for instance "mailto:x"); Host::empty() is "sc:///x"'s host.
    [[nodiscard]] const std::optional<Host>& host() const { return host_; }
    // The serialized host, or "" for the null host.
    [[nodiscard]] std::string_view host_text() const;
    // nullopt when no port is written or it is the scheme's default port.
    [[nodiscard]] std::optional<std::uint16_t> port() const { return port_; }

    // https://url.spec.whatwg.org/#url-opaque-path ("mailto:a@b" has the opaque path "a@b")
    [[nodiscard]] bool has_opaque_path() const { return std::holds_alternative<std::string>(path_); }
    // The path segments; empty for a URL with an opaque path.
    [[nodiscard]] std::span<const std::string> path_segments() const;
    // https://url.spec.whatwg.org/#url-path-serializer (the URL API's pathname)
    [[nodiscard]] std::string path() const;

    // Without the leading "?" / "#"; nullopt when absent, "" when present but empty.
    [[nodiscard]] const std::optional<std::string>& query() const { return query_; }
    [[nodiscard]] const std::optional<std::string>& fragment() const { return fragment_; }

    // https://url.spec.whatwg.org/#is-special
    [[nodiscard]] bool is_special() const { return is_special_scheme(scheme_); }
    // https://url.spec.whatwg.org/#include-credentials
    [[nodiscard]] bool includes_credentials() const { return !username_.empty() || !password_.empty(); }

    // https://url.spec.whatwg.org/#concept-url-serializer
    [[nodiscard]] std::string serialize(bool exclude_fragment = false) const;
    // The serialization with the fragment: the URL API's href and the form a URL is handed on in.
    [[nodiscard]] std::string href() const { return serialize(); }

    // https://url.spec.whatwg.org/#concept-url-origin
    [[nodiscard]] Origin origin() const;

    // Every component equal (two parses of the same text always compare equal).
    friend bool operator==(const Url&, const Url&) = default;

private:
    friend class BasicUrlParser;

    std::string scheme_;
    std::string username_;
    std::string password_;
    std::optional<Host> host_;
    std::optional<std::uint16_t> port_;
    // A list of segments, or an opaque path.
    std::variant<std::vector<std::string>, std::string> path_;
    std::optional<std::string> query_;
    std::optional<std::string> fragment_;
};

// https://url.spec.whatwg.org/#concept-basic-url-parser (without url and state override, which
// only the URL API's setters use). `input` is UTF-8; bytes that are not well-formed UTF-8 are
// read as U+FFFD, as a browser's conversion of its argument to a scalar-value string does.
// nullopt is failure.
[[nodiscard]] std::optional<Url> parse(std::string_view input);
[[nodiscard]] std::optional<Url> parse(std::string_view input, const Url& base);

}  // namespace corvane::url
