// The opener through GIO, never waited for on the loop (see gtk_opener.h).
#include "shell/gtk/gtk_opener.h"

#include <gio/gio.h>

#include <mutex>
#include <set>
#include <thread>
#include <utility>

namespace corvane::gtk {

namespace {

void answer(shell::Opener::Done done, Expected<void> opened) {
    if (!done) return;
    try {
        done(std::move(opened));
    } catch (...) {
    }
}

// GIO's answer for `url`, on the calling thread (it may wait for D-Bus calls).
Expected<void> launch(const std::string& url) {
    GError* error = nullptr;
    if (g_app_info_launch_default_for_uri(url.c_str(), nullptr, &error)) return {};
    std::string text = error && error->message ? error->message : "no program opens this address";
    if (error) g_error_free(error);
    return fail(std::move(text));
}

}  // namespace

struct GtkOpener::State {
    // One address handed to a thread. The loop thread alone touches `done` and `timer`; the
    // thread holds the opening only to post its outcome.
    struct Opening {
        Done done;         // empty once answered
        guint timer = 0;   // the time limit, while it runs
    };

    explicit State(EventLoop& l, std::chrono::milliseconds limit) : loop(&l), time_limit(limit) {}

    std::mutex mutex;
    EventLoop* loop;           // behind the mutex; nullptr once the opener has gone
    std::size_t in_gio = 0;    // behind the mutex: threads still in GIO
    const std::chrono::milliseconds time_limit;
    std::set<std::shared_ptr<Opening>> waiting;   // loop thread: unanswered openings
    bool ended = false;                           // loop thread

    void take(const std::string& url, Done done, const std::shared_ptr<State>& self) {
        if (ended) return answer(std::move(done), fail(loop_ended_text));
        {
            std::lock_guard lock(mutex);
            if (in_gio >= max_waiting) return answer(std::move(done), fail(too_many_text));
            ++in_gio;
        }
        auto opening = std::make_shared<Opening>(Opening{std::move(done)});
        waiting.insert(opening);
        opening->timer = g_timeout_add_full(
            G_PRIORITY_DEFAULT, static_cast<guint>(time_limit.count()), &State::on_time_limit,
            new std::pair<std::shared_ptr<State>, std::shared_ptr<Opening>>(self, opening),
            [](gpointer data) { delete static_cast<std::pair<std::shared_ptr<State>, std::shared_ptr<Opening>>*>(data); });
        std::thread([self, opening, url] {
            Expected<void> opened = launch(url);
            std::lock_guard lock(self->mutex);
            --self->in_gio;
            if (!self->loop) return;   // the opener is gone, and perhaps the loop too
            (void)self->loop->post([self, opening, opened = std::move(opened)]() mutable {
                self->finish(opening, std::move(opened));
            });
        }).detach();
    }

    // Loop thread: the outcome, unless the time limit or the opener's end came first.
    void finish(const std::shared_ptr<Opening>& opening, Expected<void> opened) {
        if (ended || !opening->done) return;
        waiting.erase(opening);
        if (opening->timer) g_source_remove(std::exchange(opening->timer, 0));
        answer(std::exchange(opening->done, nullptr), std::move(opened));
    }

    static gboolean on_time_limit(gpointer data) {
        auto& [state, opening] = *static_cast<std::pair<std::shared_ptr<State>, std::shared_ptr<Opening>>*>(data);
        opening->timer = 0;
        state->waiting.erase(opening);
        answer(std::exchange(opening->done, nullptr), fail(time_limit_text));
        return G_SOURCE_REMOVE;
    }
};

GtkOpener::GtkOpener(EventLoop& loop, std::chrono::milliseconds time_limit)
    : loop_(loop), state_(std::make_shared<State>(loop, time_limit)) {}

GtkOpener::~GtkOpener() {
    {
        std::lock_guard lock(state_->mutex);
        state_->loop = nullptr;
    }
    state_->ended = true;
    for (const auto& opening : std::exchange(state_->waiting, {})) {
        if (opening->timer) g_source_remove(std::exchange(opening->timer, 0));
        opening->done = nullptr;   // here, on the loop thread
    }
}

void GtkOpener::open(const std::string& url, Done done) {
    if (loop_.on_loop_thread()) return state_->take(url, std::move(done), state_);
    // The answer is kept here too, so that a loop that has ended (and drops the queued
    // function) still answers.
    auto kept = std::make_shared<Done>(std::move(done));
    auto posted = loop_.post([state = state_, url, kept] { state->take(url, std::exchange(*kept, nullptr), state); });
    if (!posted && *kept) answer(std::exchange(*kept, nullptr), fail(posted.error().message));
}

}  // namespace corvane::gtk
