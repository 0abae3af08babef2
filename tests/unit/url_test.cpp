// The URL parser on the address forms the program's own checks depend on (the site check, the
// app-page check, the asset-origin check, "bad_url", the sign-in callback's scheme and host).
// The web-platform-tests data (url_wpt) covers the standard at large; these cases pin down the
// forms where a wrong answer would let an address pass as "ours".
#include "base/url.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace {

using corvane::url::Host;
using corvane::url::parse;
using corvane::url::Url;

struct Expected {
    std::string scheme;
    std::string host;  // serialized
    std::optional<std::uint16_t> port;
    std::string username;
    std::string path;
    std::string href;
};

struct Case {
    const char* input;
    Expected expected;
};

void expect_url(const Case& c) {
    SCOPED_TRACE(std::string("input: ") + c.input);
    auto url = parse(c.input);
    ASSERT_TRUE(url.has_value());
    EXPECT_EQ(url->scheme(), c.expected.scheme);
    EXPECT_EQ(url->host_text(), c.expected.host);
    EXPECT_EQ(url->port(), c.expected.port);
    EXPECT_EQ(url->username(), c.expected.username);
    EXPECT_EQ(url->path(), c.expected.path);
    EXPECT_EQ(url->href(), c.expected.href);
}

TEST(Url, SchemeAndHostAreLowerCasedForSpecialSchemes) {
    const Case cases[] = {
        {"HTTPS://EXAMPLE.COM/Terminal", {"https", "example.com", {}, "", "/Terminal", "https://example.com/Terminal"}},
        {"hTtPs://Example.Com", {"https", "example.com", {}, "", "/", "https://example.com/"}},
        {"https://%65xample.com/", {"https", "example.com", {}, "", "/", "https://example.com/"}},
        {"https://B\xC3\x9C" "CHER.de/", {"https", "xn--bcher-kva.de", {}, "", "/", "https://xn--bcher-kva.de/"}},
        // The full-width dot and letters fold to ASCII, so this is the same host as example.com.
        {"https://\xEF\xBD\x85xample\xE3\x80\x82" "com/", {"https", "example.com", {}, "", "/", "https://example.com/"}},
    };
    for (const auto& c : cases)
        expect_url(c);
}

TEST(Url, DefaultPortIsDroppedAndOthersKept) {
    const Case cases[] = {
        {"https://example.com:443/", {"https", "example.com", {}, "", "/", "https://example.com/"}},
        {"https://example.com:0443/", {"https", "example.com", {}, "", "/", "https://example.com/"}},
        {"https://example.com:/", {"https", "example.com", {}, "", "/", "https://example.com/"}},
        {"https://example.com:8443/", {"https", "example.com", 8443, "", "/", "https://example.com:8443/"}},
        {"https://example.com:80/", {"https", "example.com", 80, "", "/", "https://example.com:80/"}},
        {"http://example.com:80/", {"http", "example.com", {}, "", "/", "http://example.com/"}},
        {"http://example.com:443/", {"http", "example.com", 443, "", "/", "http://example.com:443/"}},
        {"wss://example.com:443/", {"wss", "example.com", {}, "", "/", "wss://example.com/"}},
        {"https://example.com:0/", {"https", "example.com", 0, "", "/", "https://example.com:0/"}},
    };
    for (const auto& c : cases)
        expect_url(c);
}

TEST(Url, UserInfoIsSeparatedFromTheHost) {
    const Case cases[] = {
        {"https://user@example.com/", {"https", "example.com", {}, "user", "/", "https://user@example.com/"}},
        {"https://user:secret@example.com/", {"https", "example.com", {}, "user", "/", "https://user:secret@example.com/"}},
        // The host is what follows the last "@": the text before it is only a user name.
        {"https://example.com@evil.test/", {"https", "evil.test", {}, "example.com", "/", "https://example.com@evil.test/"}},
        {"https://a@b@evil.test/", {"https", "evil.test", {}, "a%40b", "/", "https://a%40b@evil.test/"}},
        // A backslash ends the authority of a special URL, so the "@" is part of the path.
        {"https://example.com\\@evil.test/", {"https", "example.com", {}, "", "/@evil.test/", "https://example.com/@evil.test/"}},
    };
    for (const auto& c : cases)
        expect_url(c);

    auto with_password_only = parse("https://:secret@example.com/");
    ASSERT_TRUE(with_password_only);
    EXPECT_EQ(with_password_only->username(), "");
    EXPECT_EQ(with_password_only->password(), "secret");
    EXPECT_TRUE(with_password_only->includes_credentials());
    EXPECT_FALSE(parse("https://example.com/")->includes_credentials());
    // An "@" with nothing after it leaves no host.
    EXPECT_FALSE(parse("https://user@/"));
}

TEST(Url, TrailingDotHostIsADifferentHost) {
    expect_url({"https://example.com./", {"https", "example.com.", {}, "", "/", "https://example.com./"}});
    EXPECT_NE(parse("https://example.com./")->host(), parse("https://example.com/")->host());
}

TEST(Url, BackslashesTabsNewlinesAndOuterSpaces) {
    const Case cases[] = {
        {"https:\\\\example.com\\a\\b", {"https", "example.com", {}, "", "/a/b", "https://example.com/a/b"}},
        {"https:/\\example.com/", {"https", "example.com", {}, "", "/", "https://example.com/"}},
        {"https:example.com/", {"https", "example.com", {}, "", "/", "https://example.com/"}},
        {"ht\ttps://exa\nmple.com/te\rrminal", {"https", "example.com", {}, "", "/terminal", "https://example.com/terminal"}},
        {"  \x01https://example.com/ \x1F", {"https", "example.com", {}, "", "/", "https://example.com/"}},
    };
    for (const auto& c : cases)
        expect_url(c);
    // In a non-special URL a backslash is an ordinary path character, and a forbidden one in a
    // host rather than the end of it.
    auto non_special = parse("corvane://auth/a\\b");
    ASSERT_TRUE(non_special);
    EXPECT_EQ(non_special->host_text(), "auth");
    EXPECT_EQ(non_special->path(), "/a\\b");
    EXPECT_FALSE(parse("corvane://auth\\x"));
}

TEST(Url, NonSpecialSchemesKeepTheCaseOfTheirHost) {
    auto upper_host = parse("CORVANE://AUTH?code=x&state=y");
    ASSERT_TRUE(upper_host);
    EXPECT_EQ(upper_host->scheme(), "corvane");
    EXPECT_EQ(upper_host->host_text(), "AUTH");
    EXPECT_EQ(upper_host->host()->kind(), Host::Kind::opaque);
    EXPECT_EQ(upper_host->query(), "code=x&state=y");

    auto callback = parse("corvane://auth/some/path?code=x#frag");
    ASSERT_TRUE(callback);
    EXPECT_EQ(callback->host_text(), "auth");
    EXPECT_EQ(callback->path(), "/some/path");
    EXPECT_EQ(callback->fragment(), "frag");

    // No authority at all: no host, and a path that is opaque or a list.
    auto mail = parse("mailto:someone@example.com");
    ASSERT_TRUE(mail);
    EXPECT_FALSE(mail->host().has_value());
    EXPECT_TRUE(mail->has_opaque_path());
    EXPECT_EQ(mail->path(), "someone@example.com");
    auto empty_host = parse("corvane:///x");
    ASSERT_TRUE(empty_host);
    ASSERT_TRUE(empty_host->host().has_value());
    EXPECT_TRUE(empty_host->host()->is_empty());
}

TEST(Url, IpAddressHosts) {
    const struct {
        const char* input;
        Host::Kind kind;
        const char* host;
    } cases[] = {
        {"https://127.0.0.1/", Host::Kind::ipv4, "127.0.0.1"},
        {"https://0x7f.1/", Host::Kind::ipv4, "127.0.0.1"},
        {"https://0177.0.0.01/", Host::Kind::ipv4, "127.0.0.1"},
        {"https://2130706433/", Host::Kind::ipv4, "127.0.0.1"},
        {"https://127.1./", Host::Kind::ipv4, "127.0.0.1"},
        {"https://[::1]/", Host::Kind::ipv6, "[::1]"},
        {"https://[0:0:0:0:0:FFFF:127.0.0.1]:8443/", Host::Kind::ipv6, "[::ffff:7f00:1]"},
        {"https://[1:0:0:2:0:0:0:3]/", Host::Kind::ipv6, "[1:0:0:2::3]"},
        {"https://example.com/", Host::Kind::domain, "example.com"},
        {"sc://127.0.0.1/", Host::Kind::opaque, "127.0.0.1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input);
        auto url = parse(c.input);
        ASSERT_TRUE(url);
        EXPECT_EQ(url->host()->kind(), c.kind);
        EXPECT_EQ(url->host_text(), c.host);
    }
    EXPECT_EQ(parse("https://0x7f.1/")->host()->ipv4_address(), 0x7F000001u);
}

TEST(Url, RefusedInputs) {
    const char* refused[] = {
        "",                            // the empty text
        "/terminal",                   // relative, and there is no base
        "undefined",                   // no scheme
        "example.com",                 // no scheme
        "https://",                    // special scheme without host
        "https://:443/",               // port without host
        "https://example.com:65536/",  // port out of range
        "https://example.com:8a/",     // port not a number
        "https://exa mple.com/",       // forbidden code point in the host
        "https://ex%00ample.com/",     // forbidden once percent-decoded
        "https://ex%25ample.com/",     // "%" itself is forbidden in a domain
        "https://256.0.0.1/",          // ends in a number, but not an IPv4 address
        "https://[::1/",               // unclosed IPv6
        "https://[1::2::3]/",          // two compressions
        "https://\xE2\x80\x8D.example/",  // a lone joiner fails CheckJoiners
        "https://\xD9\x8A" "a/",        // mixed right-to-left and left-to-right fails CheckBidi
        "https://\xEF\xBF\xBD.com/",   // U+FFFD is not allowed in a domain
    };
    for (const char* input : refused) {
        SCOPED_TRACE(input);
        EXPECT_FALSE(parse(input).has_value());
    }
}

TEST(Url, RelativeReferencesResolveAgainstABase) {
    auto base = parse("https://example.com/a/b?q#f");
    ASSERT_TRUE(base);
    const struct {
        const char* input;
        const char* href;
    } cases[] = {
        {"/terminal", "https://example.com/terminal"},
        {"c", "https://example.com/a/c"},
        {"../../../c", "https://example.com/c"},
        {"?x", "https://example.com/a/b?x"},
        {"#y", "https://example.com/a/b?q#y"},
        {"", "https://example.com/a/b?q"},
        {"//other.test/p", "https://other.test/p"},
        {"\\\\other.test\\p", "https://other.test/p"},
        {"http:x", "http://x/"},
        {"HTTPS:c", "https://example.com/a/c"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input);
        auto url = parse(c.input, *base);
        ASSERT_TRUE(url);
        EXPECT_EQ(url->href(), c.href);
    }
    // A base with an opaque path only takes fragments.
    auto opaque_base = parse("mailto:a@b");
    EXPECT_FALSE(parse("x", *opaque_base));
    EXPECT_EQ(parse("#f", *opaque_base)->href(), "mailto:a@b#f");
}

TEST(Url, PathsAreNormalizedAndEncoded) {
    const struct {
        const char* input;
        const char* path;
    } cases[] = {
        {"https://example.com/a/./b/../c", "/a/c"},
        {"https://example.com/a/%2e%2E/c", "/c"},
        {"https://example.com/a b\"<>`{}^", "/a%20b%22%3C%3E%60%7B%7D%5E"},
        {"https://example.com/\xC3\xA9", "/%C3%A9"},
        // Bytes that are not UTF-8 are read as U+FFFD.
        {"https://example.com/\xFF", "/%EF%BF%BD"},
        {"file:///C|/x", "/C:/x"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input);
        auto url = parse(c.input);
        ASSERT_TRUE(url);
        EXPECT_EQ(url->path(), c.path);
    }
}

TEST(Url, QueryAndFragmentNoneEmptyAndPresent) {
    auto none = parse("https://example.com/");
    EXPECT_EQ(none->query(), std::nullopt);
    EXPECT_EQ(none->fragment(), std::nullopt);
    auto empty = parse("https://example.com/?#");
    EXPECT_EQ(empty->query(), "");
    EXPECT_EQ(empty->fragment(), "");
    EXPECT_EQ(empty->href(), "https://example.com/?#");
    auto present = parse("https://example.com/?a='b c'#x y");
    EXPECT_EQ(present->query(), "a=%27b%20c%27");
    EXPECT_EQ(present->fragment(), "x%20y");
    EXPECT_EQ(present->serialize(/*exclude_fragment=*/true), "https://example.com/?a=%27b%20c%27");
    // The apostrophe is only encoded in the queries of special URLs.
    EXPECT_EQ(parse("corvane://auth?a='b'")->query(), "a='b'");
}

TEST(Url, Origins) {
    const struct {
        const char* input;
        const char* origin;
    } cases[] = {
        {"HTTPS://Example.COM:443/x?y#z", "https://example.com"},
        {"https://example.com:8443/", "https://example.com:8443"},
        {"http://user:pw@[::1]:80/", "http://[::1]"},
        {"blob:https://example.com/uuid", "https://example.com"},
        {"blob:corvane://auth/x", "null"},
        {"file:///etc/hosts", "null"},
        {"data:text/html,hi", "null"},
        {"corvane://auth?code=x", "null"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input);
        EXPECT_EQ(parse(c.input)->origin().serialize(), c.origin);
    }

    auto origin_of = [](const char* input) { return parse(input)->origin(); };
    EXPECT_TRUE(origin_of("https://example.com/a").is_same_origin(origin_of("HTTPS://EXAMPLE.COM:443/b")));
    EXPECT_FALSE(origin_of("https://example.com/").is_same_origin(origin_of("https://example.com:8443/")));
    EXPECT_FALSE(origin_of("https://example.com/").is_same_origin(origin_of("http://example.com/")));
    EXPECT_FALSE(origin_of("https://example.com/").is_same_origin(origin_of("https://example.com./")));
    // Opaque origins never match, not even a copy of themselves.
    auto opaque = origin_of("data:text/html,hi");
    EXPECT_TRUE(opaque.is_opaque());
    EXPECT_FALSE(opaque.is_same_origin(opaque));
}

TEST(Url, SerializationParsesBackToTheSameUrl) {
    const char* inputs[] = {
        "web+demo:/.//not-a-host/",   // needs the "/." prefix to keep its path
        "web+demo:/..//not-a-host/",
        "sc:a  ?q",                   // the space before "?" in an opaque path is encoded
        "https://a%40b@example.com:8443/p%2F?q=%23#%20",
        "file://localhost/C:/x",
        "https://[::ffff:1.2.3.4]/",
        "https://xn--bcher-kva.de/",
    };
    for (const char* input : inputs) {
        SCOPED_TRACE(input);
        auto first = parse(input);
        ASSERT_TRUE(first);
        auto second = parse(first->href());
        ASSERT_TRUE(second);
        EXPECT_EQ(*second, *first);
        EXPECT_EQ(second->href(), first->href());
    }
    EXPECT_EQ(parse("web+demo:/.//not-a-host/")->href(), "web+demo:/.//not-a-host/");
}

}  // namespace
