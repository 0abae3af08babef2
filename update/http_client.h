// The updater's HTTP client: a small RAII wrapper over one libcurl easy handle per request.
// Only https addresses are fetched (redirects included) and the peer's certificate and name
// are always verified. Given the system's proxy settings, a request takes the first hop they
// name for its address, as the web engine does, and never libcurl's own reading of them. There
// is no timeout: a request lasts as long as its connection. The body of an answer is read only
// when the status is 2xx other than 204; for any other final status the transfer is cut off as
// soon as the headers are in, so no byte of such a body is ever waited for or stored.
#pragma once

#include "base/error.h"
#include "shell/proxy.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace corvane::update {

struct HttpHeader {
    std::string name;
    std::string value;
};

struct HttpResponse {
    long status = 0;
    std::string reason;                // the status line's reason phrase, or the standard one
    std::vector<HttpHeader> headers;   // of the final response, in order
    std::string body;                  // empty unless the body was read
    bool body_read = false;

    bool successful() const { return status >= 200 && status <= 299; }
    // "404 Not Found"
    std::string status_text() const;
};

struct HttpClientOptions {
    // A PEM file of certificates to trust instead of the system's store (the stand-in build
    // and tests); empty: the system's store.
    std::string ca_file;
    long max_redirects = 10;
    // Asked about once a second while a request runs; true ends the request with an error.
    // There is no time limit, so this is how the end of the program stops a stalled transfer.
    std::function<bool()> cancelled;
    // The system's proxy settings, asked once per request for its address: the hops are tried
    // in their order (the next one only when the connection to one could not be made, so
    // nothing was sent), "direct://" without any proxy, and a hop libcurl cannot use is passed
    // over. A redirect goes through the hop of the first address. Unset: libcurl's own reading
    // of the proxy variables (the release tool, benchmarks).
    std::shared_ptr<shell::ProxyResolver> proxies;
};

// How much of a body a request takes. A body (or a Content-Length) above `max_bytes` ends the
// transfer with `too_large`: the connection is closed, nothing more is read or kept.
// `check_length`, when set, is asked with the Content-Length before the first byte of the body
// is read; its error refuses the body the same way.
struct BodyLimit {
    std::size_t max_bytes = SIZE_MAX;
    std::string too_large;
    std::function<Expected<void>(std::uint64_t content_length)> check_length;
};

class HttpClient {
public:
    explicit HttpClient(HttpClientOptions options = {});

    // GET `url` with `headers` (name, value). Fails with libcurl's message when the request
    // cannot be sent or read, refuses an address that is not https, and fails before sending
    // when the proxy settings cannot be read or name no hop that can be used. A 2xx body is
    // read up to `limit`; one whose length differs from its Content-Length fails.
    Expected<HttpResponse> get(const std::string& url, const std::vector<HttpHeader>& headers,
                               const BodyLimit& limit) const;

private:
    HttpClientOptions options_;
};

// The standard reason phrase of a status code ("Not Found"), empty for an unknown one.
std::string standard_reason_phrase(long status);

// Case-insensitive header-name comparison.
bool same_header_name(std::string_view a, std::string_view b);

}  // namespace corvane::update
