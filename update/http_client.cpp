// libcurl behind the updater's HTTP client.
#include "update/http_client.h"

#include "base/url.h"

#include <curl/curl.h>

#include <algorithm>
#include <charconv>
#include <memory>
#include <mutex>
#include <optional>

namespace corvane::update {
namespace {

struct EasyCleanup {
    void operator()(CURL* c) const { curl_easy_cleanup(c); }
};
struct ListCleanup {
    void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};

void global_init() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

std::string_view trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n'))
        s.remove_suffix(1);
    return s;
}

// A transfer's state between libcurl's callbacks.
struct Transfer {
    HttpResponse response;
    bool has_location = false;
    bool body_refused = false;  // headers of a final non-2xx or 204 answer were complete
    const BodyLimit* limit = nullptr;
    std::optional<std::uint64_t> content_length;   // of the final 2xx answer, when plain
    std::optional<std::string> limit_error;        // why the body was cut off
};

// Only a plain unsigned decimal counts as a length.
std::optional<std::uint64_t> plain_length(std::string_view v) {
    std::uint64_t n = 0;
    auto [p, ec] = std::from_chars(v.data(), v.data() + v.size(), n);
    if (ec != std::errc() || p != v.data() + v.size() || v.empty()) return std::nullopt;
    return n;
}

std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    std::size_t length = size * count;
    std::string_view line(data, length);
    if (line.starts_with("HTTP/")) {
        // A new response begins (after a redirect or an interim 1xx answer).
        t->response.headers.clear();
        t->has_location = false;
        std::string_view rest = line.substr(line.find(' ') == std::string_view::npos ? line.size()
                                                                                    : line.find(' ') + 1);
        long status = 0;
        auto [end, ec] = std::from_chars(rest.data(), rest.data() + rest.size(), status);
        t->response.status = ec == std::errc() ? status : 0;
        t->response.reason = std::string(trim(std::string_view(end, rest.data() + rest.size() - end)));
        return length;
    }
    if (trim(line).empty()) {
        long status = t->response.status;
        if (status >= 100 && status < 200) return length;  // interim; the real answer follows
        if (status >= 300 && status < 400 && status != 304 && t->has_location) return length;  // followed
        if (status >= 200 && status <= 299 && status != 204) {
            t->content_length.reset();
            for (const auto& h : t->response.headers)
                if (same_header_name(h.name, "Content-Length")) t->content_length = plain_length(trim(h.value));
            if (t->content_length) {
                // Refused before a byte of the body is read: too large, or what the caller's
                // own check says (e.g. no room to save it).
                if (*t->content_length > t->limit->max_bytes) {
                    t->limit_error = t->limit->too_large;
                    return 0;
                }
                if (t->limit->check_length) {
                    if (auto ok = t->limit->check_length(*t->content_length); !ok) {
                        t->limit_error = ok.error().message;
                        return 0;
                    }
                }
                t->response.body.reserve(static_cast<std::size_t>(*t->content_length));
            }
            return length;
        }
        // Any other final answer: its body is never read. Stopping here makes libcurl close
        // the connection instead of draining it.
        t->body_refused = true;
        return 0;
    }
    std::size_t colon = line.find(':');
    if (colon != std::string_view::npos) {
        HttpHeader h{std::string(trim(line.substr(0, colon))), std::string(trim(line.substr(colon + 1)))};
        if (same_header_name(h.name, "Location")) t->has_location = true;
        t->response.headers.push_back(std::move(h));
    }
    return length;
}

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    const std::size_t n = size * count;
    if (n > t->limit->max_bytes - t->response.body.size()) {
        // Cut off at the limit: libcurl closes the connection, nothing more is read.
        t->limit_error = t->limit->too_large;
        return 0;
    }
    t->response.body.append(data, n);
    return n;
}

}  // namespace

std::string HttpResponse::status_text() const {
    std::string text = std::to_string(status);
    std::string phrase = reason.empty() ? standard_reason_phrase(status) : reason;
    if (!phrase.empty()) text += " " + phrase;
    return text;
}

bool same_header_name(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
               return lower(x) == lower(y);
           });
}

namespace {
// libcurl's progress callback, also called while a transfer waits: non-zero aborts it.
int on_progress(void* cancelled, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    return (*static_cast<const std::function<bool()>*>(cancelled))() ? 1 : 0;
}

// The hop in libcurl's spelling. GIO's SOCKS5 client hands the host name to the proxy, which
// libcurl calls socks5h.
std::string curl_proxy(const shell::ProxyHop& hop) {
    std::string uri;
    switch (hop.kind) {
        case shell::ProxyKind::direct: return "";
        case shell::ProxyKind::http: uri = "http://"; break;
        case shell::ProxyKind::https: uri = "https://"; break;
        case shell::ProxyKind::socks4: uri = "socks4://"; break;
        case shell::ProxyKind::socks4a: uri = "socks4a://"; break;
        case shell::ProxyKind::socks5: uri = "socks5h://"; break;
    }
    if (!hop.username.empty() || !hop.password.empty())
        uri += hop.username + (hop.password.empty() ? "" : ":" + hop.password) + "@";
    uri += hop.host.find(':') == std::string::npos ? hop.host : "[" + hop.host + "]";
    return uri + ":" + std::to_string(hop.port);
}

// The hops the proxy settings name for `address` that can be used, in order.
Expected<std::vector<shell::ProxyHop>> proxy_hops(shell::ProxyResolver& proxies,
                                                  const std::string& address) {
    auto answer = proxies.lookup(address);
    if (!answer) return fail("the proxy settings could not be read: " + answer.error().message);
    std::vector<shell::ProxyHop> hops;
    std::string passed_over;
    for (const std::string& uri : *answer) {
        auto hop = shell::read_proxy_hop(uri);
        if (hop) hops.push_back(std::move(*hop));
        else passed_over = hop.error().message;
    }
    if (hops.empty()) return fail("the proxy settings name no usable proxy: " + passed_over);
    return hops;
}

// A connection to the hop itself could not be made: nothing was sent, the next hop may serve.
bool hop_unreachable(CURLcode rc) {
    return rc == CURLE_COULDNT_CONNECT || rc == CURLE_COULDNT_RESOLVE_PROXY ||
           rc == CURLE_COULDNT_RESOLVE_HOST;
}

}  // namespace

HttpClient::HttpClient(HttpClientOptions options) : options_(std::move(options)) { global_init(); }

Expected<HttpResponse> HttpClient::get(const std::string& url, const std::vector<HttpHeader>& headers,
                                       const BodyLimit& limit) const {
    auto parsed = url::parse(url);
    if (!parsed) return fail("invalid URL `" + url + "`");
    if (parsed->scheme() != "https")
        return fail("refusing `" + url + "`: only https addresses are allowed");
    const std::string address = parsed->href();

    std::unique_ptr<CURL, EasyCleanup> easy(curl_easy_init());
    if (!easy) return fail("could not start an HTTP request");
    std::unique_ptr<curl_slist, ListCleanup> list;
    for (const auto& h : headers) {
        std::string line = h.name + ": " + h.value;
        curl_slist* next = curl_slist_append(list.get(), line.c_str());
        if (!next) return fail("could not start an HTTP request");
        list.release();
        list.reset(next);
    }

    std::optional<std::vector<shell::ProxyHop>> hops;
    if (options_.proxies) {
        auto named = proxy_hops(*options_.proxies, address);
        if (!named) return std::unexpected(named.error());
        hops = std::move(*named);
    }

    Transfer transfer;
    char error[CURL_ERROR_SIZE] = {};
    CURL* c = easy.get();
    curl_easy_setopt(c, CURLOPT_URL, address.c_str());
    curl_easy_setopt(c, CURLOPT_HTTPGET, 1L);
    curl_easy_setopt(c, CURLOPT_HTTPHEADER, list.get());
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "https");
    curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "https");
    curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(c, CURLOPT_MAXREDIRS, options_.max_redirects);
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
    if (!options_.ca_file.empty()) curl_easy_setopt(c, CURLOPT_CAINFO, options_.ca_file.c_str());
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, on_header);
    curl_easy_setopt(c, CURLOPT_HEADERDATA, &transfer);
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, on_body);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &transfer);
    curl_easy_setopt(c, CURLOPT_BUFFERSIZE, 256L * 1024);
    curl_easy_setopt(c, CURLOPT_ERRORBUFFER, error);
    if (options_.cancelled) {
        curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
        curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, on_progress);
        curl_easy_setopt(c, CURLOPT_XFERINFODATA, &options_.cancelled);
    }
    // No time limit on the transfer (libcurl's default).

    CURLcode rc = CURLE_OK;
    const std::size_t attempts = hops ? hops->size() : 1;
    for (std::size_t i = 0; i < attempts; ++i) {
        transfer = Transfer{};
        transfer.limit = &limit;
        error[0] = '\0';
        if (hops) {
            // An empty proxy is none at all, whatever the environment says; with a proxy, an
            // empty exception list keeps libcurl from reading no_proxy: the settings already
            // applied their own exceptions.
            const std::string proxy = curl_proxy((*hops)[i]);
            curl_easy_setopt(c, CURLOPT_PROXY, proxy.c_str());
            curl_easy_setopt(c, CURLOPT_NOPROXY, "");
            // The proxy's own answer to CONNECT is not the server's: it never reaches the
            // header reader (a refusal fails the request with libcurl's message).
            curl_easy_setopt(c, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
        }
        rc = curl_easy_perform(c);
        if (!hop_unreachable(rc)) break;
    }
    if (rc == CURLE_WRITE_ERROR && transfer.limit_error) return fail(*transfer.limit_error);
    if (rc == CURLE_WRITE_ERROR && transfer.body_refused) return std::move(transfer.response);
    if (rc == CURLE_ABORTED_BY_CALLBACK) return fail("the request was cancelled");
    if (rc != CURLE_OK) return fail(error[0] ? std::string(error) : std::string(curl_easy_strerror(rc)));
    // libcurl stops at the Content-Length and fails a body cut short; this holds it to the
    // exact length whatever the framing.
    if (transfer.content_length && transfer.response.body.size() != *transfer.content_length)
        return fail("the response body has " + std::to_string(transfer.response.body.size()) +
                    " bytes, not the " + std::to_string(*transfer.content_length) +
                    " its Content-Length announced");
    transfer.response.body_read = true;
    return std::move(transfer.response);
}

std::string standard_reason_phrase(long status) {
    switch (status) {
        case 100: return "Continue";
        case 101: return "Switching Protocols";
        case 200: return "OK";
        case 201: return "Created";
        case 202: return "Accepted";
        case 203: return "Non-Authoritative Information";
        case 204: return "No Content";
        case 205: return "Reset Content";
        case 206: return "Partial Content";
        case 300: return "Multiple Choices";
        case 301: return "Moved Permanently";
        case 302: return "Found";
        case 303: return "See Other";
        case 304: return "Not Modified";
        case 307: return "Temporary Redirect";
        case 308: return "Permanent Redirect";
        case 400: return "Bad Request";
        case 401: return "Unauthorized";
        case 402: return "Payment Required";
        case 403: return "Forbidden";
        case 404: return "Not Found";
        case 405: return "Method Not Allowed";
        case 406: return "Not Acceptable";
        case 407: return "Proxy Authentication Required";
        case 408: return "Request Timeout";
        case 409: return "Conflict";
        case 410: return "Gone";
        case 411: return "Length Required";
        case 412: return "Precondition Failed";
        case 413: return "Content Too Large";
        case 414: return "URI Too Long";
        case 415: return "Unsupported Media Type";
        case 416: return "Range Not Satisfiable";
        case 417: return "Expectation Failed";
        case 421: return "Misdirected Request";
        case 422: return "Unprocessable Content";
        case 425: return "Too Early";
        case 426: return "Upgrade Required";
        case 428: return "Precondition Required";
        case 429: return "Too Many Requests";
        case 431: return "Request Header Fields Too Large";
        case 451: return "Unavailable For Legal Reasons";
        case 500: return "Internal Server Error";
        case 501: return "Not Implemented";
        case 502: return "Bad Gateway";
        case 503: return "Service Unavailable";
        case 504: return "Gateway Timeout";
        case 505: return "HTTP Version Not Supported";
        case 511: return "Network Authentication Required";
        default: return "";
    }
}

}  // namespace corvane::update
