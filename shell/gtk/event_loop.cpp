// The GTK shell's event loop (see event_loop.h).
#include "shell/gtk/event_loop.h"


namespace corvane::gtk {

namespace {
struct WakeSource {
    GSource base;
    EventLoop* loop;
};
}  // namespace

gboolean EventLoop::dispatch(GSource* source, GSourceFunc, gpointer) {
    g_source_set_ready_time(source, -1);
    reinterpret_cast<WakeSource*>(source)->loop->drain();
    return G_SOURCE_CONTINUE;
}

EventLoop::EventLoop() : loop_thread_(std::this_thread::get_id()) {
    static GSourceFuncs funcs = {nullptr, nullptr, &EventLoop::dispatch, nullptr, nullptr, nullptr};
    wake_ = g_source_new(&funcs, sizeof(WakeSource));
    reinterpret_cast<WakeSource*>(wake_)->loop = this;
    g_source_set_name(wake_, "corvane posted functions");
    g_source_set_ready_time(wake_, -1);
    g_source_attach(wake_, g_main_context_default());
}

EventLoop::~EventLoop() {
    end();
    g_source_destroy(wake_);
    g_source_unref(wake_);
}

Expected<void> EventLoop::post(std::function<void()> fn) {
    {
        std::lock_guard lock(mutex_);
        if (ended_) return fail(loop_ended_text);
        queue_.push_back(std::move(fn));
    }
    // Thread-safe: wakes the main context if it sleeps in another thread.
    g_source_set_ready_time(wake_, 0);
    return {};
}

void EventLoop::drain() {
    // Runs what was queued when the drain started; functions posted meanwhile wake the
    // source again and run on the next dispatch, so a busy poster cannot starve GTK.
    std::deque<std::function<void()>> batch;
    {
        std::lock_guard lock(mutex_);
        if (ended_) return;
        batch.swap(queue_);
    }
    for (auto& fn : batch) {
        if (ended()) break;
        fn();
    }
}

void EventLoop::run() {
    // GTK and WebKitGTK need nothing of gtk_main() beyond the default main context running.
    GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
    running_ = loop;
    g_main_loop_run(loop);
    running_ = nullptr;
    g_main_loop_unref(loop);
}

void EventLoop::quit() {
    if (running_) g_main_loop_quit(running_);
}

void EventLoop::end() {
    std::deque<std::function<void()>> dropped;
    {
        std::lock_guard lock(mutex_);
        ended_ = true;
        dropped.swap(queue_);
    }
    // Destroyed outside the lock: a dropped call wakes its waiting caller.
}

bool EventLoop::ended() const {
    std::lock_guard lock(mutex_);
    return ended_;
}

}  // namespace corvane::gtk
