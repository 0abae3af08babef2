// The basic URL parser of the URL Standard as its state machine, the URL serializer and the
// origin of a URL. States are named as in the standard and each carries the standard's steps as
// comments; steps that only apply with a state override (the URL API's setters) are left out,
// and validation errors, which never change the result, are named in comments but not recorded.
#include "base/url.h"

#include "base/percent_encoding.h"
#include "base/utf8.h"

#include <algorithm>
#include <cstddef>

namespace corvane::url {

namespace {

bool is_ascii_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }
bool is_ascii_alphanumeric(char c) { return is_ascii_alpha(c) || is_ascii_digit(c); }
char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool equals_ignoring_ascii_case(std::string_view a, std::string_view b) {
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (ascii_lower(a[i]) != ascii_lower(b[i]))
            return false;
    }
    return true;
}

// https://url.spec.whatwg.org/#windows-drive-letter
bool is_windows_drive_letter(std::string_view s) {
    return s.size() == 2 && is_ascii_alpha(s[0]) && (s[1] == ':' || s[1] == '|');
}

// https://url.spec.whatwg.org/#normalized-windows-drive-letter
bool is_normalized_windows_drive_letter(std::string_view s) {
    return s.size() == 2 && is_ascii_alpha(s[0]) && s[1] == ':';
}

// https://url.spec.whatwg.org/#start-with-a-windows-drive-letter
bool starts_with_windows_drive_letter(std::string_view s) {
    // 1. Its length is greater than or equal to 2.
    // 2. Its first two code points are a Windows drive letter.
    if (s.size() < 2 || !is_windows_drive_letter(s.substr(0, 2)))
        return false;
    // 3. Its length is 2.
    // 4. Its third code point is U+002F (/), U+005C (\), U+003F (?), or U+0023 (#).
    return s.size() == 2 || s[2] == '/' || s[2] == '\\' || s[2] == '?' || s[2] == '#';
}

// https://url.spec.whatwg.org/#single-dot-path-segment
bool is_single_dot_path_segment(std::string_view s) {
    return s == "." || equals_ignoring_ascii_case(s, "%2e");
}

// https://url.spec.whatwg.org/#double-dot-path-segment
bool is_double_dot_path_segment(std::string_view s) {
    return s == ".." || equals_ignoring_ascii_case(s, ".%2e") || equals_ignoring_ascii_case(s, "%2e.") ||
           equals_ignoring_ascii_case(s, "%2e%2e");
}

// https://infra.spec.whatwg.org/#c0-control-or-space
bool is_c0_control_or_space(char c) { return static_cast<unsigned char>(c) <= 0x20; }

// https://infra.spec.whatwg.org/#ascii-tab-or-newline
bool is_ascii_tab_or_newline(char c) { return c == '\t' || c == '\n' || c == '\r'; }

}  // namespace

bool is_special_scheme(std::string_view scheme) {
    return scheme == "http" || scheme == "https" || scheme == "ws" || scheme == "wss" || scheme == "ftp" ||
           scheme == "file";
}

std::optional<std::uint16_t> default_port(std::string_view scheme) {
    if (scheme == "http" || scheme == "ws")
        return 80;
    if (scheme == "https" || scheme == "wss")
        return 443;
    if (scheme == "ftp")
        return 21;
    return std::nullopt;
}

// ---------------------------------------------------------------------------------------------
// Origin

Origin Origin::tuple(std::string scheme, Host host, std::optional<std::uint16_t> port) {
    Origin origin;
    origin.scheme_ = std::move(scheme);
    origin.host_ = std::move(host);
    origin.port_ = port;
    return origin;
}

std::string Origin::serialize() const {
    // 1. If origin is an opaque origin, then return "null".
    if (is_opaque())
        return "null";
    // 2. Let result be origin's scheme. 3. Append "://" to result.
    // 4. Append origin's host, serialized, to result.
    std::string result = scheme_ + "://" + host_->serialize();
    // 5. If origin's port is non-null, append a U+003A COLON character (:), and origin's port,
    //    serialized, to result.
    if (port_) {
        result += ':';
        result += std::to_string(*port_);
    }
    // 6. Return result.
    return result;
}

bool Origin::is_same_origin(const Origin& other) const {
    if (is_opaque() || other.is_opaque())
        return false;
    return scheme_ == other.scheme_ && host_ == other.host_ && port_ == other.port_;
}

// ---------------------------------------------------------------------------------------------
// Url getters, serializer and origin

std::string_view Url::host_text() const {
    if (!host_)
        return {};
    return host_->serialize();
}

std::span<const std::string> Url::path_segments() const {
    if (auto* segments = std::get_if<std::vector<std::string>>(&path_))
        return *segments;
    return {};
}

std::string Url::path() const {
    // https://url.spec.whatwg.org/#url-path-serializer
    // 1. If url has an opaque path, then return url's path.
    if (auto* opaque = std::get_if<std::string>(&path_))
        return *opaque;
    // 2. Let output be the empty string.
    // 3. For each segment of url's path: append U+002F (/) followed by segment to output.
    std::string output;
    for (const auto& segment : std::get<std::vector<std::string>>(path_)) {
        output.push_back('/');
        output += segment;
    }
    // 4. Return output.
    return output;
}

std::string Url::serialize(bool exclude_fragment) const {
    // 1. Let output be url's scheme and U+003A (:) concatenated.
    std::string output = scheme_ + ":";
    // 2. If url's host is non-null:
    if (host_) {
        // 1. Append "//" to output.
        output += "//";
        // 2. If url includes credentials, then:
        if (includes_credentials()) {
            // 1. Append url's username to output.
            output += username_;
            // 2. If url's password is not the empty string, then append U+003A (:), followed by
            //    url's password, to output.
            if (!password_.empty())
                output += ":" + password_;
            // 3. Append U+0040 (@) to output.
            output.push_back('@');
        }
        // 3. Append url's host, serialized, to output.
        output += host_->serialize();
        // 4. If url's port is non-null, append U+003A (:) followed by url's port, serialized, to
        //    output.
        if (port_) {
            output += ':';
            output += std::to_string(*port_);
        }
    }
    // 3. If url's host is null, url does not have an opaque path, url's path's size is greater
    //    than 1, and url's path[0] is the empty string, then append U+002F (/) followed by
    //    U+002E (.) to output. (Without it "web+demo:/.//not-a-host/" would serialize to a text
    //    whose path reads back as a host.)
    if (!host_ && !has_opaque_path()) {
        const auto& segments = std::get<std::vector<std::string>>(path_);
        if (segments.size() > 1 && segments[0].empty())
            output += "/.";
    }
    // 4. Append the result of URL path serializing url to output.
    output += path();
    // 5. If url's query is non-null, append U+003F (?), followed by url's query, to output.
    if (query_)
        output += "?" + *query_;
    // 6. If exclude fragment is false and url's fragment is non-null, then append U+0023 (#),
    //    followed by url's fragment, to output.
    if (!exclude_fragment && fragment_)
        output += "#" + *fragment_;
    // 7. Return output.
    return output;
}

Origin Url::origin() const {
    // The origin of a URL is the origin returned by running these steps, switching on url's
    // scheme:
    // "blob":
    if (scheme_ == "blob") {
        // 1. If url's blob URL entry is non-null, ... (there is no blob URL store here).
        // 2. Let pathURL be the result of parsing the result of URL path serializing url.
        auto path_url = parse(path());
        // 3. If pathURL is failure, then return a new opaque origin.
        if (!path_url)
            return Origin::opaque();
        // 4. If pathURL's scheme is "http", "https", or "file", then return pathURL's origin.
        if (path_url->scheme_ == "http" || path_url->scheme_ == "https" || path_url->scheme_ == "file")
            return path_url->origin();
        // 5. Return a new opaque origin.
        return Origin::opaque();
    }
    // "ftp", "http", "https", "ws", "wss": return the tuple origin (url's scheme, url's host,
    // url's port, null).
    if (scheme_ == "ftp" || scheme_ == "http" || scheme_ == "https" || scheme_ == "ws" || scheme_ == "wss")
        return Origin::tuple(scheme_, *host_, port_);
    // "file": unfortunate as it is, this is left as an exercise to the reader. When in doubt,
    // return a new opaque origin.
    // Otherwise: return a new opaque origin.
    return Origin::opaque();
}

// ---------------------------------------------------------------------------------------------
// The basic URL parser

// https://url.spec.whatwg.org/#concept-basic-url-parser
class BasicUrlParser {
public:
    BasicUrlParser(std::string_view input, const Url* base) : input_(input), base_(base) {}

    std::optional<Url> run();

private:
    enum class State {
        scheme_start,
        scheme,
        no_scheme,
        special_relative_or_authority,
        path_or_authority,
        relative,
        relative_slash,
        special_authority_slashes,
        special_authority_ignore_slashes,
        authority,
        host,
        port,
        file,
        file_slash,
        file_host,
        path_start,
        path,
        opaque_path,
        query,
        fragment,
    };

    static constexpr int eof = -1;

    // The code point the pointer points to (a byte of the UTF-8 input; every character the
    // states compare against is ASCII, and bytes of non-ASCII code points are only ever copied
    // or percent-encoded, which is the same byte for byte), or eof.
    [[nodiscard]] int c() const {
        return pointer_ >= 0 && static_cast<std::size_t>(pointer_) < input_.size()
                   ? static_cast<unsigned char>(input_[static_cast<std::size_t>(pointer_)])
                   : eof;
    }
    // https://url.spec.whatwg.org/#remaining: the substring after the pointer.
    [[nodiscard]] std::string_view remaining() const {
        auto next = static_cast<std::size_t>(pointer_ + 1);
        return next <= input_.size() ? input_.substr(next) : std::string_view{};
    }
    // The substring from the pointer to the end of input.
    [[nodiscard]] std::string_view from_pointer() const {
        auto here = static_cast<std::size_t>(pointer_);
        return here <= input_.size() ? input_.substr(here) : std::string_view{};
    }
    // url's path as a list of segments, or as an opaque path, whichever the state knows it is.
    std::vector<std::string>& path_list() { return std::get<std::vector<std::string>>(url_.path_); }
    std::string& opaque_path_text() { return std::get<std::string>(url_.path_); }

    // url's scheme changes only through here, so "url is special", which the states ask for
    // nearly every code point, is worked out once per change.
    void set_scheme(std::string scheme) {
        url_.scheme_ = std::move(scheme);
        special_ = is_special_scheme(url_.scheme_);
    }
    [[nodiscard]] bool special() const { return special_; }

    // UTF-8 percent-encode the single byte c using `set`, appending to `output`.
    static void append_encoded(std::string& output, int c, PercentEncodeSet set) {
        char byte = static_cast<char>(c);
        percent_encode_append(output, std::string_view(&byte, 1), set);
    }

    // https://url.spec.whatwg.org/#shorten-a-urls-path
    void shorten_path();

    // Each state's steps for the current c; false is failure.
    bool scheme_start_state();
    bool scheme_state();
    bool no_scheme_state();
    bool special_relative_or_authority_state();
    bool path_or_authority_state();
    bool relative_state();
    bool relative_slash_state();
    bool special_authority_slashes_state();
    bool special_authority_ignore_slashes_state();
    bool authority_state();
    bool host_state();
    bool port_state();
    bool file_state();
    bool file_slash_state();
    bool file_host_state();
    bool path_start_state();
    bool path_state();
    bool opaque_path_state();
    bool query_state();
    bool fragment_state();

    std::string_view input_;
    const Url* base_;
    Url url_;
    State state_ = State::scheme_start;
    std::string buffer_;
    bool at_sign_seen_ = false;
    bool inside_brackets_ = false;
    bool password_token_seen_ = false;
    bool special_ = false;
    std::ptrdiff_t pointer_ = 0;
};

std::optional<Url> BasicUrlParser::run() {
    // (Steps 1-3, the removal of leading and trailing C0 control or space and of all ASCII tab
    // or newline, are done by the caller, which owns the cleaned copy of the input.)
    // 4. Let state be state override if it is given, or scheme start state otherwise.
    // 5. Set encoding to UTF-8 (the only encoding here).
    // 6.-7. buffer, atSignSeen, insideBrackets and passwordTokenSeen start empty and false.
    // 8. Let pointer be a pointer for input.
    // 9. Keep running the following state machine by switching on state. If after a run pointer
    //    points to the EOF code point, go to the next step. Otherwise, increase pointer by 1 and
    //    continue with the state machine.
    while (true) {
        bool ok = true;
        switch (state_) {
        case State::scheme_start: ok = scheme_start_state(); break;
        case State::scheme: ok = scheme_state(); break;
        case State::no_scheme: ok = no_scheme_state(); break;
        case State::special_relative_or_authority: ok = special_relative_or_authority_state(); break;
        case State::path_or_authority: ok = path_or_authority_state(); break;
        case State::relative: ok = relative_state(); break;
        case State::relative_slash: ok = relative_slash_state(); break;
        case State::special_authority_slashes: ok = special_authority_slashes_state(); break;
        case State::special_authority_ignore_slashes: ok = special_authority_ignore_slashes_state(); break;
        case State::authority: ok = authority_state(); break;
        case State::host: ok = host_state(); break;
        case State::port: ok = port_state(); break;
        case State::file: ok = file_state(); break;
        case State::file_slash: ok = file_slash_state(); break;
        case State::file_host: ok = file_host_state(); break;
        case State::path_start: ok = path_start_state(); break;
        case State::path: ok = path_state(); break;
        case State::opaque_path: ok = opaque_path_state(); break;
        case State::query: ok = query_state(); break;
        case State::fragment: ok = fragment_state(); break;
        }
        if (!ok)
            return std::nullopt;
        if (pointer_ >= static_cast<std::ptrdiff_t>(input_.size()))
            break;
        ++pointer_;
    }
    // 10. Return url.
    return std::move(url_);
}

void BasicUrlParser::shorten_path() {
    // 1. Assert: url does not have an opaque path.
    // 2. Let path be url's path.
    auto& path = path_list();
    // 3. If url's scheme is "file", path's size is 1, and path[0] is a normalized Windows drive
    //    letter, then return.
    if (url_.scheme_ == "file" && path.size() == 1 && is_normalized_windows_drive_letter(path[0]))
        return;
    // 4. Remove path's last item, if any.
    if (!path.empty())
        path.pop_back();
}

// https://url.spec.whatwg.org/#scheme-start-state
bool BasicUrlParser::scheme_start_state() {
    // 1. If c is an ASCII alpha, append c, lowercased, to buffer, and set state to scheme state.
    if (c() != eof && is_ascii_alpha(static_cast<char>(c()))) {
        buffer_.push_back(ascii_lower(static_cast<char>(c())));
        state_ = State::scheme;
        return true;
    }
    // 2. Otherwise, if state override is not given, set state to no scheme state and decrease
    //    pointer by 1.
    state_ = State::no_scheme;
    --pointer_;
    return true;
}

// https://url.spec.whatwg.org/#scheme-state
bool BasicUrlParser::scheme_state() {
    // 1. If c is an ASCII alphanumeric, U+002B (+), U+002D (-), or U+002E (.), append c,
    //    lowercased, to buffer.
    if (c() != eof && (is_ascii_alphanumeric(static_cast<char>(c())) || c() == '+' || c() == '-' || c() == '.')) {
        buffer_.push_back(ascii_lower(static_cast<char>(c())));
        return true;
    }
    // 2. Otherwise, if c is U+003A (:), then:
    if (c() == ':') {
        // 2. Set url's scheme to buffer.
        set_scheme(std::move(buffer_));
        // 4. Set buffer to the empty string.
        buffer_.clear();
        // 5. If url's scheme is "file", then: if remaining does not start with "//",
        //    special-scheme-missing-following-solidus validation error. Set state to file state.
        if (url_.scheme_ == "file") {
            state_ = State::file;
        }
        // 6. Otherwise, if url is special, base is non-null, and base's scheme is url's scheme:
        //    Assert: base is special (and therefore does not have an opaque path). Set state to
        //    special relative or authority state.
        else if (special() && base_ && base_->scheme_ == url_.scheme_) {
            state_ = State::special_relative_or_authority;
        }
        // 7. Otherwise, if url is special, set state to special authority slashes state.
        else if (special()) {
            state_ = State::special_authority_slashes;
        }
        // 8. Otherwise, if remaining starts with an U+002F (/), set state to path or authority
        //    state and increase pointer by 1.
        else if (remaining().starts_with('/')) {
            state_ = State::path_or_authority;
            ++pointer_;
        }
        // 9. Otherwise, set url's path to the empty string and set state to opaque path state.
        else {
            url_.path_ = std::string();
            state_ = State::opaque_path;
        }
        return true;
    }
    // 3. Otherwise, if state override is not given, set buffer to the empty string, state to no
    //    scheme state, and start over (from the first code point in input).
    buffer_.clear();
    state_ = State::no_scheme;
    pointer_ = -1;
    return true;
}

// https://url.spec.whatwg.org/#no-scheme-state
bool BasicUrlParser::no_scheme_state() {
    // 1. If base is null, or base has an opaque path and c is not U+0023 (#),
    //    missing-scheme-non-relative-URL validation error, return failure.
    if (!base_ || (base_->has_opaque_path() && c() != '#'))
        return false;
    // 2. Otherwise, if base has an opaque path and c is U+0023 (#), set url's scheme to base's
    //    scheme, url's path to base's path, url's query to base's query, url's fragment to the
    //    empty string, and set state to fragment state.
    if (base_->has_opaque_path() && c() == '#') {
        set_scheme(base_->scheme_);
        url_.path_ = base_->path_;
        url_.query_ = base_->query_;
        url_.fragment_ = std::string();
        state_ = State::fragment;
    }
    // 3. Otherwise, if base's scheme is not "file", set state to relative state and decrease
    //    pointer by 1.
    else if (base_->scheme_ != "file") {
        state_ = State::relative;
        --pointer_;
    }
    // 4. Otherwise, set state to file state and decrease pointer by 1.
    else {
        state_ = State::file;
        --pointer_;
    }
    return true;
}

// https://url.spec.whatwg.org/#special-relative-or-authority-state
bool BasicUrlParser::special_relative_or_authority_state() {
    // 1. If c is U+002F (/) and remaining starts with U+002F (/), then set state to special
    //    authority ignore slashes state and increase pointer by 1.
    if (c() == '/' && remaining().starts_with('/')) {
        state_ = State::special_authority_ignore_slashes;
        ++pointer_;
    }
    // 2. Otherwise, special-scheme-missing-following-solidus validation error, set state to
    //    relative state and decrease pointer by 1.
    else {
        state_ = State::relative;
        --pointer_;
    }
    return true;
}

// https://url.spec.whatwg.org/#path-or-authority-state
bool BasicUrlParser::path_or_authority_state() {
    // 1. If c is U+002F (/), then set state to authority state.
    if (c() == '/') {
        state_ = State::authority;
    }
    // 2. Otherwise, set state to path state, and decrease pointer by 1.
    else {
        state_ = State::path;
        --pointer_;
    }
    return true;
}

// https://url.spec.whatwg.org/#relative-state
bool BasicUrlParser::relative_state() {
    // 1. Assert: base's scheme is not "file".
    // 2. Set url's scheme to base's scheme.
    set_scheme(base_->scheme_);
    // 3. If c is U+002F (/), then set state to relative slash state.
    if (c() == '/') {
        state_ = State::relative_slash;
    }
    // 4. Otherwise, if url is special and c is U+005C (\), invalid-reverse-solidus validation
    //    error, set state to relative slash state.
    else if (special() && c() == '\\') {
        state_ = State::relative_slash;
    }
    // 5. Otherwise:
    else {
        // 1. Set url's username to base's username, url's password to base's password, url's host
        //    to base's host, url's port to base's port, url's path to a clone of base's path, and
        //    url's query to base's query.
        url_.username_ = base_->username_;
        url_.password_ = base_->password_;
        url_.host_ = base_->host_;
        url_.port_ = base_->port_;
        url_.path_ = base_->path_;
        url_.query_ = base_->query_;
        // 2. If c is U+003F (?), then set url's query to the empty string, and state to query
        //    state.
        if (c() == '?') {
            url_.query_ = std::string();
            state_ = State::query;
        }
        // 3. Otherwise, if c is U+0023 (#), set url's fragment to the empty string and state to
        //    fragment state.
        else if (c() == '#') {
            url_.fragment_ = std::string();
            state_ = State::fragment;
        }
        // 4. Otherwise, if c is not the EOF code point: set url's query to null, shorten url's
        //    path, set state to path state and decrease pointer by 1.
        else if (c() != eof) {
            url_.query_.reset();
            shorten_path();
            state_ = State::path;
            --pointer_;
        }
    }
    return true;
}

// https://url.spec.whatwg.org/#relative-slash-state
bool BasicUrlParser::relative_slash_state() {
    // 1. If url is special and c is U+002F (/) or U+005C (\), then: if c is U+005C (\),
    //    invalid-reverse-solidus validation error; set state to special authority ignore slashes
    //    state.
    if (special() && (c() == '/' || c() == '\\')) {
        state_ = State::special_authority_ignore_slashes;
    }
    // 2. Otherwise, if c is U+002F (/), then set state to authority state.
    else if (c() == '/') {
        state_ = State::authority;
    }
    // 3. Otherwise, set url's username to base's username, url's password to base's password,
    //    url's host to base's host, url's port to base's port, state to path state, and then,
    //    decrease pointer by 1.
    else {
        url_.username_ = base_->username_;
        url_.password_ = base_->password_;
        url_.host_ = base_->host_;
        url_.port_ = base_->port_;
        state_ = State::path;
        --pointer_;
    }
    return true;
}

// https://url.spec.whatwg.org/#special-authority-slashes-state
bool BasicUrlParser::special_authority_slashes_state() {
    // 1. If c is U+002F (/) and remaining starts with U+002F (/), then set state to special
    //    authority ignore slashes state and increase pointer by 1.
    if (c() == '/' && remaining().starts_with('/')) {
        state_ = State::special_authority_ignore_slashes;
        ++pointer_;
    }
    // 2. Otherwise, special-scheme-missing-following-solidus validation error, set state to
    //    special authority ignore slashes state and decrease pointer by 1.
    else {
        state_ = State::special_authority_ignore_slashes;
        --pointer_;
    }
    return true;
}

// https://url.spec.whatwg.org/#special-authority-ignore-slashes-state
bool BasicUrlParser::special_authority_ignore_slashes_state() {
    // 1. If c is neither U+002F (/) nor U+005C (\), then set state to authority state and
    //    decrease pointer by 1.
    if (c() != '/' && c() != '\\') {
        state_ = State::authority;
        --pointer_;
    }
    // 2. Otherwise, special-scheme-missing-following-solidus validation error.
    return true;
}

// https://url.spec.whatwg.org/#authority-state
bool BasicUrlParser::authority_state() {
    // 1. If c is U+0040 (@), then:
    if (c() == '@') {
        // 1. Invalid-credentials validation error.
        // 2. If atSignSeen is true, then prepend "%40" to buffer.
        //    ("%40" passes through the loop below unchanged and holds no ":", so it is appended
        //    straight to where the loop would put it: no copy of the buffer per "@".)
        if (at_sign_seen_)
            (password_token_seen_ ? url_.password_ : url_.username_) += "%40";
        // 3. Set atSignSeen to true.
        at_sign_seen_ = true;
        // 4. For each codePoint in buffer:
        for (char code_point : buffer_) {
            // 1. If codePoint is U+003A (:) and passwordTokenSeen is false, then set
            //    passwordTokenSeen to true and continue.
            if (code_point == ':' && !password_token_seen_) {
                password_token_seen_ = true;
                continue;
            }
            // 2. Let encodedCodePoints be the result of running UTF-8 percent-encode codePoint
            //    using the userinfo percent-encode set.
            // 3. If passwordTokenSeen is true, then append encodedCodePoints to url's password.
            // 4. Otherwise, append encodedCodePoints to url's username.
            percent_encode_append(password_token_seen_ ? url_.password_ : url_.username_,
                                  std::string_view(&code_point, 1), PercentEncodeSet::userinfo);
        }
        // 5. Set buffer to the empty string.
        buffer_.clear();
        return true;
    }
    // 2. Otherwise, if one of the following is true: c is the EOF code point, U+002F (/),
    //    U+003F (?), or U+0023 (#); url is special and c is U+005C (\); then:
    if (c() == eof || c() == '/' || c() == '?' || c() == '#' || (special() && c() == '\\')) {
        // 1. If atSignSeen is true and buffer is the empty string, host-missing validation error,
        //    return failure.
        if (at_sign_seen_ && buffer_.empty())
            return false;
        // 2. Decrease pointer by buffer's code point length + 1, set buffer to the empty string,
        //    and set state to host state.
        pointer_ -= static_cast<std::ptrdiff_t>(buffer_.size()) + 1;
        buffer_.clear();
        state_ = State::host;
        return true;
    }
    // 3. Otherwise, append c to buffer.
    buffer_.push_back(static_cast<char>(c()));
    return true;
}

// https://url.spec.whatwg.org/#host-state (and the hostname state, which differs only under a
// state override)
bool BasicUrlParser::host_state() {
    // 1. If state override is given and url's scheme is "file", ... (setters only).
    // 2. Otherwise, if c is U+003A (:) and insideBrackets is false, then:
    if (c() == ':' && !inside_brackets_) {
        // 1. If buffer is the empty string, host-missing validation error, return failure.
        if (buffer_.empty())
            return false;
        // 3. Let host be the result of host parsing buffer with url is not special.
        auto host = parse_host(buffer_, !special());
        // 4. If host is failure, then return failure.
        if (!host)
            return false;
        // 5. Set url's host to host, buffer to the empty string, and state to port state.
        url_.host_ = std::move(*host);
        buffer_.clear();
        state_ = State::port;
        return true;
    }
    // 3. Otherwise, if one of the following is true: c is the EOF code point, U+002F (/),
    //    U+003F (?), or U+0023 (#); url is special and c is U+005C (\); then decrease pointer by
    //    1, and then:
    if (c() == eof || c() == '/' || c() == '?' || c() == '#' || (special() && c() == '\\')) {
        --pointer_;
        // 1. If url is special and buffer is the empty string, host-missing validation error,
        //    return failure.
        if (special() && buffer_.empty())
            return false;
        // 2. Otherwise, if state override is given, ... (setters only).
        // 3. Let host be the result of host parsing buffer with url is not special.
        auto host = parse_host(buffer_, !special());
        // 4. If host is failure, then return failure.
        if (!host)
            return false;
        // 5. Set url's host to host, buffer to the empty string, and state to path start state.
        url_.host_ = std::move(*host);
        buffer_.clear();
        state_ = State::path_start;
        return true;
    }
    // 4. Otherwise:
    // 1. If c is U+005B ([), then set insideBrackets to true.
    if (c() == '[')
        inside_brackets_ = true;
    // 2. If c is U+005D (]), then set insideBrackets to false.
    if (c() == ']')
        inside_brackets_ = false;
    // 3. Append c to buffer.
    buffer_.push_back(static_cast<char>(c()));
    return true;
}

// https://url.spec.whatwg.org/#port-state
bool BasicUrlParser::port_state() {
    // 1. If c is an ASCII digit, append c to buffer.
    if (c() != eof && is_ascii_digit(static_cast<char>(c()))) {
        buffer_.push_back(static_cast<char>(c()));
        return true;
    }
    // 2. Otherwise, if one of the following is true: c is the EOF code point, U+002F (/),
    //    U+003F (?), or U+0023 (#); url is special and c is U+005C (\); state override is given;
    //    then:
    if (c() == eof || c() == '/' || c() == '?' || c() == '#' || (special() && c() == '\\')) {
        // 1. If buffer is not the empty string:
        if (!buffer_.empty()) {
            // 1. Let port be the mathematical integer value that is represented by buffer in
            //    radix-10 using ASCII digits for digits with values 0 through 9.
            // 2. If port is greater than 2^16 − 1, port-out-of-range validation error, return
            //    failure.
            std::uint32_t port = 0;
            for (char digit : buffer_) {
                port = port * 10 + static_cast<std::uint32_t>(digit - '0');
                if (port > 0xFFFF)
                    return false;
            }
            // 3. Set url's port to null, if port is url's scheme's default port; otherwise to
            //    port.
            if (default_port(url_.scheme_) == port)
                url_.port_.reset();
            else
                url_.port_ = static_cast<std::uint16_t>(port);
            // 4. Set buffer to the empty string.
            buffer_.clear();
        }
        // 3. Set state to path start state and decrease pointer by 1.
        state_ = State::path_start;
        --pointer_;
        return true;
    }
    // 3. Otherwise, port-invalid validation error, return failure.
    return false;
}

// https://url.spec.whatwg.org/#file-state
bool BasicUrlParser::file_state() {
    // 1. Set url's scheme to "file".
    set_scheme("file");
    // 2. Set url's host to the empty string.
    url_.host_ = Host::empty();
    // 3. If c is U+002F (/) or U+005C (\), then: if c is U+005C (\), invalid-reverse-solidus
    //    validation error; set state to file slash state.
    if (c() == '/' || c() == '\\') {
        state_ = State::file_slash;
    }
    // 4. Otherwise, if base is non-null and base's scheme is "file":
    else if (base_ && base_->scheme_ == "file") {
        // 1. Set url's host to base's host, url's path to a clone of base's path, and url's query
        //    to base's query.
        url_.host_ = base_->host_;
        url_.path_ = base_->path_;
        url_.query_ = base_->query_;
        // 2. If c is U+003F (?), then set url's query to the empty string and state to query
        //    state.
        if (c() == '?') {
            url_.query_ = std::string();
            state_ = State::query;
        }
        // 3. Otherwise, if c is U+0023 (#), set url's fragment to the empty string and state to
        //    fragment state.
        else if (c() == '#') {
            url_.fragment_ = std::string();
            state_ = State::fragment;
        }
        // 4. Otherwise, if c is not the EOF code point:
        else if (c() != eof) {
            // 1. Set url's query to null.
            url_.query_.reset();
            // 2. If the code point substring from pointer to the end of input does not start with
            //    a Windows drive letter, then shorten url's path.
            if (!starts_with_windows_drive_letter(from_pointer()))
                shorten_path();
            // 3. Otherwise: file-invalid-Windows-drive-letter validation error; set url's path to
            //    « ».
            else
                url_.path_ = std::vector<std::string>{};
            // 4. Set state to path state and decrease pointer by 1.
            state_ = State::path;
            --pointer_;
        }
    }
    // 5. Otherwise, set state to path state, and decrease pointer by 1.
    else {
        state_ = State::path;
        --pointer_;
    }
    return true;
}

// https://url.spec.whatwg.org/#file-slash-state
bool BasicUrlParser::file_slash_state() {
    // 1. If c is U+002F (/) or U+005C (\), then: if c is U+005C (\), invalid-reverse-solidus
    //    validation error; set state to file host state.
    if (c() == '/' || c() == '\\') {
        state_ = State::file_host;
        return true;
    }
    // 2. Otherwise:
    // 1. If base is non-null and base's scheme is "file", then:
    if (base_ && base_->scheme_ == "file") {
        // 1. Set url's host to base's host.
        url_.host_ = base_->host_;
        // 2. If the code point substring from pointer to the end of input does not start with a
        //    Windows drive letter and base's path[0] is a normalized Windows drive letter, then
        //    append base's path[0] to url's path.
        auto base_segments = base_->path_segments();
        if (!starts_with_windows_drive_letter(from_pointer()) && !base_segments.empty() &&
            is_normalized_windows_drive_letter(base_segments[0]))
            path_list().push_back(base_segments[0]);
    }
    // 2. Set state to path state, and decrease pointer by 1.
    state_ = State::path;
    --pointer_;
    return true;
}

// https://url.spec.whatwg.org/#file-host-state
bool BasicUrlParser::file_host_state() {
    // 1. If c is the EOF code point, U+002F (/), U+005C (\), U+003F (?), or U+0023 (#), then
    //    decrease pointer by 1 and then:
    if (c() == eof || c() == '/' || c() == '\\' || c() == '?' || c() == '#') {
        --pointer_;
        // 1. If state override is not given and buffer is a Windows drive letter,
        //    file-invalid-Windows-drive-letter-host validation error, set state to path state.
        //    (buffer is not reset here and instead used in the path state.)
        if (is_windows_drive_letter(buffer_)) {
            state_ = State::path;
        }
        // 2. Otherwise, if buffer is the empty string, then: set url's host to the empty string;
        //    set state to path start state.
        else if (buffer_.empty()) {
            url_.host_ = Host::empty();
            state_ = State::path_start;
        }
        // 3. Otherwise, run these steps:
        else {
            // 1. Let host be the result of host parsing buffer with url is not special.
            auto host = parse_host(buffer_, !special());
            // 2. If host is failure, then return failure.
            if (!host)
                return false;
            // 3. If host is "localhost", then set host to the empty string.
            if (host->kind() == Host::Kind::domain && host->serialize() == "localhost")
                host = Host::empty();
            // 4. Set url's host to host.
            url_.host_ = std::move(*host);
            // 6. Set buffer to the empty string and state to path start state.
            buffer_.clear();
            state_ = State::path_start;
        }
        return true;
    }
    // 2. Otherwise, append c to buffer.
    buffer_.push_back(static_cast<char>(c()));
    return true;
}

// https://url.spec.whatwg.org/#path-start-state
bool BasicUrlParser::path_start_state() {
    // 1. If url is special, then: if c is U+005C (\), invalid-reverse-solidus validation error;
    //    set state to path state; if c is neither U+002F (/) nor U+005C (\), then decrease
    //    pointer by 1.
    if (special()) {
        state_ = State::path;
        if (c() != '/' && c() != '\\')
            --pointer_;
    }
    // 2. Otherwise, if state override is not given and c is U+003F (?), set url's query to the
    //    empty string and state to query state.
    else if (c() == '?') {
        url_.query_ = std::string();
        state_ = State::query;
    }
    // 3. Otherwise, if state override is not given and c is U+0023 (#), set url's fragment to
    //    the empty string and state to fragment state.
    else if (c() == '#') {
        url_.fragment_ = std::string();
        state_ = State::fragment;
    }
    // 4. Otherwise, if c is not the EOF code point: set state to path state; if c is not
    //    U+002F (/), then decrease pointer by 1.
    else if (c() != eof) {
        state_ = State::path;
        if (c() != '/')
            --pointer_;
    }
    // 5. Otherwise, if state override is given and url's host is null, ... (setters only).
    return true;
}

// https://url.spec.whatwg.org/#path-state
bool BasicUrlParser::path_state() {
    // 1. If one of the following is true: c is the EOF code point or U+002F (/); url is special
    //    and c is U+005C (\); state override is not given and c is U+003F (?) or U+0023 (#);
    //    then:
    bool slash_like = c() == '/' || (special() && c() == '\\');
    if (c() == eof || slash_like || c() == '?' || c() == '#') {
        // 1. If url is special and c is U+005C (\), invalid-reverse-solidus validation error.
        // 2. If buffer is a double-dot URL path segment, then:
        if (is_double_dot_path_segment(buffer_)) {
            // 1. Shorten url's path.
            shorten_path();
            // 2. If neither c is U+002F (/), nor url is special and c is U+005C (\), append the
            //    empty string to url's path.
            if (!slash_like)
                path_list().emplace_back();
        }
        // 3. Otherwise, if buffer is a single-dot URL path segment and if neither c is U+002F (/),
        //    nor url is special and c is U+005C (\), append the empty string to url's path.
        else if (is_single_dot_path_segment(buffer_)) {
            if (!slash_like)
                path_list().emplace_back();
        }
        // 4. Otherwise, if buffer is not a single-dot URL path segment, then:
        else {
            // 1. If url's scheme is "file", url's path is empty, and buffer is a Windows drive
            //    letter, then replace the second code point in buffer with U+003A (:).
            if (url_.scheme_ == "file" && path_list().empty() && is_windows_drive_letter(buffer_))
                buffer_[1] = ':';
            // 2. Append buffer to url's path.
            path_list().push_back(std::move(buffer_));
        }
        // 5. Set buffer to the empty string.
        buffer_.clear();
        // 6. If c is U+003F (?), then set url's query to the empty string and state to query
        //    state.
        if (c() == '?') {
            url_.query_ = std::string();
            state_ = State::query;
        }
        // 7. If c is U+0023 (#), then set url's fragment to the empty string and state to
        //    fragment state.
        if (c() == '#') {
            url_.fragment_ = std::string();
            state_ = State::fragment;
        }
        return true;
    }
    // 2. Otherwise, run these steps:
    // 1. If c is not a URL code point and not U+0025 (%), invalid-URL-unit validation error.
    // 2. If c is U+0025 (%) and remaining does not start with two ASCII hex digits,
    //    invalid-URL-unit validation error.
    // 3. UTF-8 percent-encode c using the path percent-encode set and append the result to
    //    buffer.
    append_encoded(buffer_, c(), PercentEncodeSet::path);
    return true;
}

// https://url.spec.whatwg.org/#cannot-be-a-base-url-path-state
bool BasicUrlParser::opaque_path_state() {
    // 1. If c is U+003F (?), then set url's query to the empty string and state to query state.
    if (c() == '?') {
        url_.query_ = std::string();
        state_ = State::query;
    }
    // 2. Otherwise, if c is U+0023 (#), then set url's fragment to the empty string and state to
    //    fragment state.
    else if (c() == '#') {
        url_.fragment_ = std::string();
        state_ = State::fragment;
    }
    // 3. Otherwise, if c is U+0020 SPACE: if remaining starts with U+003F (?) or U+0023 (#),
    //    then append "%20" to url's path; otherwise, append U+0020 SPACE to url's path.
    else if (c() == ' ') {
        auto rest = remaining();
        if (rest.starts_with('?') || rest.starts_with('#'))
            opaque_path_text() += "%20";
        else
            opaque_path_text().push_back(' ');
    }
    // 4. Otherwise, if c is not the EOF code point:
    else if (c() != eof) {
        // 1.-2. Validation errors only.
        // 3. UTF-8 percent-encode c using the C0 control percent-encode set and append the result
        //    to url's path.
        append_encoded(opaque_path_text(), c(), PercentEncodeSet::c0_control);
    }
    return true;
}

// https://url.spec.whatwg.org/#query-state
bool BasicUrlParser::query_state() {
    // 1. If encoding is not UTF-8 and ... (the encoding is always UTF-8 here).
    // 2. If one of the following is true: state override is not given and c is U+0023 (#); c is
    //    the EOF code point; then:
    if (c() == '#' || c() == eof) {
        // 1. Let queryPercentEncodeSet be the special-query percent-encode set if url is special;
        //    otherwise the query percent-encode set.
        auto set = special() ? PercentEncodeSet::special_query : PercentEncodeSet::query;
        // 2. Percent-encode after encoding, with encoding, buffer, and queryPercentEncodeSet, and
        //    append the result to url's query.
        percent_encode_append(*url_.query_, buffer_, set);
        // 3. Set buffer to the empty string.
        buffer_.clear();
        // 4. If c is U+0023 (#), then set url's fragment to the empty string and state to
        //    fragment state.
        if (c() == '#') {
            url_.fragment_ = std::string();
            state_ = State::fragment;
        }
        return true;
    }
    // 3. Otherwise, if c is not the EOF code point: (validation errors only) append c to buffer.
    buffer_.push_back(static_cast<char>(c()));
    return true;
}

// https://url.spec.whatwg.org/#fragment-state
bool BasicUrlParser::fragment_state() {
    // 1. If c is not the EOF code point: (validation errors only) UTF-8 percent-encode c using
    //    the fragment percent-encode set and append the result to url's fragment.
    if (c() != eof) {
        append_encoded(*url_.fragment_, c(), PercentEncodeSet::fragment);
    }
    return true;
}

namespace {

// Steps 1-3 of the basic URL parser, plus the reading of the bytes as a scalar-value string.
// Returns the view to parse; `storage` holds it when it had to be changed.
std::string_view clean_input(std::string_view input, std::string& storage) {
    // 1. Remove any leading and trailing C0 control or space from input.
    while (!input.empty() && is_c0_control_or_space(input.front()))
        input.remove_prefix(1);
    while (!input.empty() && is_c0_control_or_space(input.back()))
        input.remove_suffix(1);
    // 2.-3. Remove all ASCII tab or newline from input.
    bool has_tab_or_newline = std::any_of(input.begin(), input.end(), is_ascii_tab_or_newline);
    if (has_tab_or_newline) {
        storage.reserve(input.size());
        for (char c : input) {
            if (!is_ascii_tab_or_newline(c))
                storage.push_back(c);
        }
        input = storage;
    }
    // The standard's input is a string of scalar values; bytes that are not UTF-8 become U+FFFD.
    if (!utf8::is_valid(input)) {
        storage = utf8::decode_without_bom(input);
        input = storage;
    }
    return input;
}

std::optional<Url> run_basic_parser(std::string_view input, const Url* base) {
    std::string storage;
    return BasicUrlParser(clean_input(input, storage), base).run();
}

}  // namespace

std::optional<Url> parse(std::string_view input) { return run_basic_parser(input, nullptr); }

std::optional<Url> parse(std::string_view input, const Url& base) { return run_basic_parser(input, &base); }

}  // namespace corvane::url
