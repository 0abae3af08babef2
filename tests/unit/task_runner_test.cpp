// The task runner: blocking work goes to its own pool, so waits never starve the task workers.
#include "base/task_runner.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

namespace corvane {
namespace {

using namespace std::chrono_literals;

// A coroutine's parameters live in its frame (a capturing lambda's captures would not); the
// test outlives the coroutine, so references will do.
asio::awaitable<void> wait_on_blocking_pool(TaskRunner& runner, const std::shared_future<void>& released,
                                            std::promise<int>& waited) {
    auto wait = [released] { released.wait(); return 7; };
    int v = co_await runner.blocking(wait);
    waited.set_value(v);
}

TEST(TaskRunner, BlockingWaitsDoNotHoldTheTaskWorkers) {
    TaskRunner runner(1, 2);
    std::promise<void> release;
    auto released = release.get_future().share();
    std::promise<int> waited;

    // A coroutine on the only task worker waits on the blocking pool for a long wait...
    runner.spawn(wait_on_blocking_pool(runner, released, waited));
    // ...while a plain task still gets that worker meanwhile.
    std::promise<void> ran;
    runner.spawn([&] { ran.set_value(); });
    ASSERT_EQ(ran.get_future().wait_for(5s), std::future_status::ready);

    release.set_value();
    auto result = waited.get_future();
    ASSERT_EQ(result.wait_for(5s), std::future_status::ready);
    EXPECT_EQ(result.get(), 7);
}

TEST(TaskRunner, TasksRunConcurrently) {
    TaskRunner runner(2, 1);
    std::atomic<int> inside{0};
    std::promise<void> both;
    std::atomic<bool> told{false};
    for (int i = 0; i < 2; ++i)
        runner.spawn([&] {
            if (++inside == 2 && !told.exchange(true)) both.set_value();
            while (inside < 2) std::this_thread::sleep_for(1ms);
        });
    EXPECT_EQ(both.get_future().wait_for(5s), std::future_status::ready);
}

}  // namespace
}  // namespace corvane
