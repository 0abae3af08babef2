// The deep-link service and routing (see deep_links.h).
#include "desktop/deep_links.h"

#include "app/settings.h"
#include "base/debug_log.h"
#include "base/form_urlencoded.h"

#include <algorithm>

namespace corvane::desktop {

std::optional<url::Url> recognise(const std::vector<std::string>& args) {
    if (args.size() != 2) return std::nullopt;
    auto link = url::parse(args[1]);
    if (!link || std::ranges::find(settings::deep_link_schemes, link->scheme()) ==
                     settings::deep_link_schemes.end())
        return std::nullopt;
    return link;
}

namespace {

// The caller cuts the name at "&" and "=", so the reader gets a lone name and gives back its
// decoded form; anything but exactly one pair is no match.
bool secret_name(std::string_view raw_name) {
    const auto pairs = form_urlencoded::parse(raw_name);
    return pairs.size() == 1 && (pairs[0].first == "code" || pairs[0].first == "state");
}

}  // namespace

std::string redacted(const url::Url& link) {
    std::string text = link.serialize(/*exclude_fragment=*/true);
    const std::string fragment = link.fragment() ? "#[fragment]" : "";
    const auto query = link.query();
    if (!query) return text + fragment;
    text.resize(text.size() - query->size());   // up to and with the "?"
    std::string_view rest = *query;
    bool first = true;
    // Leaves after the last piece, not when `rest` is empty, so the trailing "&" of "a=1&" is
    // kept.
    while (true) {
        const std::size_t amp = rest.find('&');
        std::string_view piece = rest.substr(0, amp);
        const std::size_t eq = piece.find('=');
        const std::string_view name = piece.substr(0, eq);
        if (!first) text += '&';
        first = false;
        // Compared as the completion reads the query: by the decoded name, so "%63ode" and
        // "st%61te" are the code and the state too.
        if (eq != std::string_view::npos && secret_name(name))
            text.append(name).append("=[redacted]");
        else
            text.append(piece);
        if (amp == std::string_view::npos) break;
        rest.remove_prefix(amp + 1);
    }
    return text + fragment;
}

DeepLinks::DeepLinks(const std::vector<std::string>& own_args) {
    if (auto link = recognise(own_args)) recognised(std::move(*link));
}

void DeepLinks::handle_args(const std::vector<std::string>& args) {
    if (auto link = recognise(args)) recognised(std::move(*link));
}

void DeepLinks::recognised(url::Url link) {
    // Has to come before the move below takes the link.
    if (debug_log::enabled()) debug_log::line("deep link received: " + redacted(link));
    const std::vector<url::Url> links = {std::move(link)};
    std::vector<Listener> listeners;
    {
        // The link is stored before it is announced, so a listener that calls `current` finds it.
        // The listeners are copied and run after the lock is released: the mutex is not recursive,
        // so one calling back into `current` or `listen` would otherwise deadlock.
        std::lock_guard lock(mutex_);
        current_ = links;
        listeners = listeners_;
    }
    for (const Listener& listener : listeners) listener(new_url_event, links);
}

std::optional<std::vector<url::Url>> DeepLinks::current() const {
    std::lock_guard lock(mutex_);
    if (current_.empty()) return std::nullopt;
    return current_;
}

// Earlier links are not replayed: one taken from the program's own arguments has to be fetched
// with `current`.
void DeepLinks::listen(Listener listener) {
    std::lock_guard lock(mutex_);
    listeners_.push_back(std::move(listener));
}

}  // namespace corvane::desktop
