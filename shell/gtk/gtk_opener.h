// The opener on Linux: GIO's default handler for an address, never waited for on the event-loop
// thread. Finding and starting the handler may take D-Bus calls: where no program of its own
// opens an address, GIO asks the desktop portal, and a portal that never answers would otherwise
// freeze every window. GIO's asynchronous launch is no way out here: falling back to the portal,
// it makes the portal's proxy with a synchronous call on the caller's main context (GLib 2.74),
// which blocked the loop for 25 s against a silent portal. So each address is handed to GIO's
// synchronous launch on a thread of its own, which posts the outcome to the loop; the same call
// as before, with the same outcomes and texts, elsewhere.
//
// Each opening has a time limit, after which it fails with `time_limit_text` (a thread still in
// GIO then ends unheard); at most `max_waiting` threads may be in GIO at once, and any opening
// beyond is refused at once with `too_many_text`.
#pragma once

#include "shell/gtk/event_loop.h"
#include "shell/services.h"

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>

namespace corvane::gtk {

class GtkOpener final : public shell::Opener {
public:
    static constexpr std::size_t max_waiting = 16;
    // As long as GDBus waits for one call's answer by default: a portal GIO asks takes two.
    static constexpr std::chrono::milliseconds default_time_limit{25000};
    static constexpr char too_many_text[] = "too many addresses are waiting to be opened";
    static constexpr char time_limit_text[] = "the default program did not answer in time";

    explicit GtkOpener(EventLoop& loop, std::chrono::milliseconds time_limit = default_time_limit);
    // Loop thread. The answers of openings still waiting go unsaid; their threads, still in
    // GIO, find the opener gone and post nothing.
    ~GtkOpener() override;
    // Any thread; returns at once. `done` is called on the loop thread (or at once when the
    // opening is refused before GIO is asked).
    void open(const std::string& url, Done done) override;

private:
    struct State;
    EventLoop& loop_;
    std::shared_ptr<State> state_;   // shared with the threads still in GIO
};

}  // namespace corvane::gtk
