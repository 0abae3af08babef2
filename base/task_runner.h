// The async task runner: a thread pool for tasks, plus a separate pool for blocking waits, so
// a task that has to wait (the update flow's start delay, a dialog's answer, a blocking
// transfer) never holds one of the task workers, and nothing ever blocks the event loop.
//
// Tasks are plain functions (spawn) or asio C++20 coroutines (co_spawn on executor()); a
// coroutine hands a blocking function to the blocking pool with `co_await blocking(...)`.
#pragma once

#include <asio/awaitable.hpp>
#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/post.hpp>
#include <asio/thread_pool.hpp>
#include <asio/use_awaitable.hpp>

#include <atomic>
#include <functional>
#include <type_traits>
#include <utility>

namespace corvane {

class TaskRunner {
public:
    using Executor = asio::thread_pool::executor_type;

    explicit TaskRunner(std::size_t workers = 2, std::size_t blocking_workers = 4);

    // Waits for running tasks to finish; queued tasks that have not started are dropped.
    ~TaskRunner();

    TaskRunner(const TaskRunner&) = delete;
    TaskRunner& operator=(const TaskRunner&) = delete;

    Executor executor() { return tasks_.get_executor(); }
    Executor blocking_executor() { return blocking_.get_executor(); }

    // Runs `task` on a task worker; the caller does not wait. The handle is dropped at once.
    void spawn(std::function<void()> task);

    // Starts a coroutine on the task workers and drops its handle; an exception it lets
    // escape ends the coroutine only.
    void spawn(asio::awaitable<void> task);

    // Inside a coroutine: runs `fn` on the blocking pool and resumes with its value once it
    // returns, without holding a task worker meanwhile:
    //
    //     auto check = [&updater] { return updater.check(); };
    //     auto result = co_await runner.blocking(check);
    //
    // GCC 12 destroys a temporary with a non-trivial destructor twice when it appears inside a
    // co_await expression, so pass a named function object (a lambda that captures only
    // references is trivially destructible and safe either way). `fn` is copied into the
    // blocking pool's own frame.
    template <class F>
    auto blocking(const F& fn) -> asio::awaitable<std::invoke_result_t<F>> {
        using R = std::invoke_result_t<F>;
        return asio::co_spawn(
            blocking_, [fn]() mutable -> asio::awaitable<R> { co_return fn(); },
            asio::use_awaitable);
    }

    // Waits for the running work of both pools and stops them (end of the process). Work
    // that may wait on the outside world (a transfer without a time limit) watches
    // stopping() and gives up, so the end of the program is never held up by it.
    void stop();
    bool stopping() const { return stopping_.load(); }

private:
    std::atomic<bool> stopping_{false};
    asio::thread_pool tasks_;
    asio::thread_pool blocking_;
};

}  // namespace corvane
