// Notifications on GTK: the session bus's org.freedesktop.Notifications, called asynchronously
// through GDBus. The event-loop thread never waits for the notification server: any session
// program may own that name, and one that never answers would otherwise freeze every window,
// the tray and the hand-overs. Each call has a time limit, at most `max_in_flight` are sent at
// once, at most `max_pending` are pending in all (sent, or waiting for their turn), and any
// beyond are refused at once with `too_many_text`, so a page cannot queue unbounded work.
// (libnotify offers no asynchronous show, hence GDBus.) The body is escaped for a server that
// reads markup in it, which it is asked once, with the same time limit.
#pragma once

#include "shell/gtk/event_loop.h"
#include "shell/services.h"

#include <cstddef>
#include <memory>
#include <string>

namespace corvane::gtk {

class GtkNotifier final : public shell::Notifier {
public:
    static constexpr std::size_t max_in_flight = 8;
    static constexpr std::size_t max_pending = 64;
    static constexpr int time_limit_ms = 5000;   // per call to the notification server
    static constexpr char too_many_text[] = "too many notifications waiting to be shown";

    // `app_name`: the sender the notification service shows (the product name).
    GtkNotifier(EventLoop& loop, std::string app_name);
    ~GtkNotifier() override;
    // Any thread; returns at once. `done` is called on the loop thread (or at once when the
    // notification is refused before it is sent).
    void show(const std::string& title, const std::string& body, Done done) override;

private:
    struct State;
    EventLoop& loop_;
    std::shared_ptr<State> state_;   // loop thread; shared with the calls still in flight
};

}  // namespace corvane::gtk
