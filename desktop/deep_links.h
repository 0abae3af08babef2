// The deep-link service and the routing of deep links. The service knows the program's one
// scheme (settings::deep_link_schemes: "corvane"), recognises a deep link in a command line (the
// program's own at start-up, and each later launch's hand-over), keeps the current links and
// announces each new one with the notification "deep-link://new-url" to its listeners, whose
// payload is the list of links as parsed URLs (each notification of this program carries one):
// a listener gets the URL the service recognised, never a text to parse again. The program's
// listener (program/startup.cpp) hands each to the sign-in completion. No page can reach any
// of this.
//
// Threads: the event-loop thread (start-up's set-up runs on the same thread before the loop);
// the lock only makes a stray call from elsewhere safe.
#pragma once

#include "base/url.h"

#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace corvane::desktop {

inline constexpr std::string_view new_url_event = "deep-link://new-url";

// A deep link: exactly two entries (program path, one argument), the argument an absolute URL of
// one of the settings' deep-link schemes ("corvane"; scheme case does not matter: parsing lowers
// it).
[[nodiscard]] std::optional<url::Url> recognise(const std::vector<std::string>& args);

// The link's text for a debug line: the values of its "code" and "state" query parameters (named
// as the form-urlencoded reader decodes them, so "%63ode" is "code") are replaced by
// "[redacted]"; everything else is kept.
[[nodiscard]] std::string redacted(const url::Url& link);

class DeepLinks {
public:
    using Listener = std::function<void(std::string_view event, const std::vector<url::Url>& links)>;

    // The service's set-up: recognises a deep link in the process's own arguments. Nobody
    // listens yet; the link is kept as the current links.
    explicit DeepLinks(const std::vector<std::string>& own_args);

    // A later launch's arguments, as the guard hands them over: a recognised link replaces the
    // current links and is announced to every listener. Anything else is ignored.
    void handle_args(const std::vector<std::string>& args);

    // A copy of the current links; nullopt when there are none.
    [[nodiscard]] std::optional<std::vector<url::Url>> current() const;

    void listen(Listener listener);

private:
    void recognised(url::Url link);

    mutable std::mutex mutex_;
    std::vector<url::Url> current_;
    std::vector<Listener> listeners_;
};

}  // namespace corvane::desktop
