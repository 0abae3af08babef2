// The GTK shell's event loop: the default GLib main context, run on the thread that created the
// shell, a queue
// that any thread may post functions to, and `call`, which carries an operation out on the
// loop thread and hands its result back to a caller on another thread. A caller already on
// the loop thread runs the operation directly, so nothing waits for itself.
//
// When the loop has ended, posting fails and queued functions are dropped; a caller waiting
// for a dropped operation gets an error instead of waiting forever.
#pragma once

#include "base/error.h"

#include <glib.h>

#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <type_traits>

namespace corvane::gtk {

inline constexpr char loop_ended_text[] = "the event loop has ended";

class EventLoop {
public:
    EventLoop();   // the calling thread becomes the loop thread
    ~EventLoop();
    EventLoop(const EventLoop&) = delete;
    EventLoop& operator=(const EventLoop&) = delete;

    bool on_loop_thread() const { return std::this_thread::get_id() == loop_thread_; }

    // Queues `fn` for the loop thread; fails once the loop has ended.
    Expected<void> post(std::function<void()> fn);

    // Runs `fn` on the loop thread and returns its result. `fn` returns an Expected<T>.
    template <class F>
    auto call(F fn) -> std::invoke_result_t<F> {
        using R = std::invoke_result_t<F>;
        if (on_loop_thread()) return fn();
        auto slot = std::make_shared<Slot<R>>();
        auto resolver = std::make_shared<Resolver<R>>(slot);
        auto posted = post([resolver, fn = std::move(fn)]() mutable { resolver->set(fn()); });
        resolver.reset();   // from now on only the queued function keeps it
        if (!posted) return std::unexpected(posted.error());
        std::unique_lock lock(slot->mutex);
        slot->ready.wait(lock, [&] { return slot->value.has_value() || slot->dropped; });
        if (slot->value) return std::move(*slot->value);
        return fail(loop_ended_text);
    }

    // Runs the main loop until quit(); both on the loop thread.
    void run();
    void quit();
    // Marks the loop as ended and drops what is still queued.
    void end();
    bool ended() const;

private:
    template <class R>
    struct Slot {
        std::mutex mutex;
        std::condition_variable ready;
        std::optional<R> value;
        bool dropped = false;
    };
    // Owned by the queued function: when that function is dropped unrun, the waiting caller
    // is woken with "dropped".
    template <class R>
    class Resolver {
    public:
        explicit Resolver(std::shared_ptr<Slot<R>> slot) : slot_(std::move(slot)) {}
        Resolver(const Resolver&) = delete;
        Resolver& operator=(const Resolver&) = delete;
        void set(R value) {
            std::lock_guard lock(slot_->mutex);
            slot_->value = std::move(value);
            slot_->ready.notify_all();
        }
        ~Resolver() {
            std::lock_guard lock(slot_->mutex);
            if (!slot_->value) slot_->dropped = true;
            slot_->ready.notify_all();
        }

    private:
        std::shared_ptr<Slot<R>> slot_;
    };

    static gboolean dispatch(GSource* source, GSourceFunc, gpointer);
    void drain();

    std::thread::id loop_thread_;
    GSource* wake_ = nullptr;   // attached to the default main context; woken by post()
    GMainLoop* running_ = nullptr;   // loop thread
    mutable std::mutex mutex_;
    std::deque<std::function<void()>> queue_;
    bool ended_ = false;
};

}  // namespace corvane::gtk
