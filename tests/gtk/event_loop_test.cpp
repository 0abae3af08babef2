// The GTK shell's event loop: work from any thread runs on the loop thread, callers elsewhere
// get the result, a caller on the loop thread is never made to wait for itself, and nothing
// waits forever once the loop has ended.
#include "shell/gtk/event_loop.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <map>
#include <thread>
#include <vector>

namespace corvane::gtk {
namespace {

// The loop runs on the test's thread (the one that created it), as in the program.
class EventLoopTest : public ::testing::Test {
protected:
    // Runs the loop until `done` posts its quit, with a guard so a fault ends the test.
    void run_loop() {
        guard_ = g_timeout_add_seconds(20, [](gpointer self) -> gboolean {
            static_cast<EventLoopTest*>(self)->timed_out_ = true;
            static_cast<EventLoopTest*>(self)->loop_.quit();
            return G_SOURCE_REMOVE;
        }, this);
        loop_.run();
        if (!timed_out_) g_source_remove(guard_);
        ASSERT_FALSE(timed_out_) << "the loop was never told to stop";
    }

    EventLoop loop_;
    guint guard_ = 0;
    bool timed_out_ = false;
};

TEST_F(EventLoopTest, CallsFromManyThreadsRunOnTheLoopThreadInTheirOrder) {
    constexpr int threads = 8, calls = 200;
    const auto loop_thread = std::this_thread::get_id();
    std::map<int, std::vector<int>> seen;   // touched on the loop thread only
    std::atomic<int> wrong_thread{0}, finished{0};
    std::vector<std::thread> callers;
    for (int t = 0; t < threads; ++t) {
        callers.emplace_back([&, t] {
            for (int i = 0; i < calls; ++i) {
                auto got = loop_.call([&, t, i]() -> Expected<int> {
                    if (std::this_thread::get_id() != loop_thread) ++wrong_thread;
                    seen[t].push_back(i);
                    return t * calls + i;
                });
                EXPECT_EQ(got.value_or(-1), t * calls + i);
            }
            if (++finished == threads) (void)loop_.post([&] { loop_.quit(); });
        });
    }
    run_loop();
    for (auto& c : callers) c.join();
    EXPECT_EQ(wrong_thread, 0);
    ASSERT_EQ(seen.size(), static_cast<std::size_t>(threads));
    for (auto& [t, order] : seen) {
        SCOPED_TRACE(t);
        ASSERT_EQ(order.size(), static_cast<std::size_t>(calls));
        for (int i = 0; i < calls; ++i) EXPECT_EQ(order[i], i);
    }
}

TEST_F(EventLoopTest, ACallOnTheLoopThreadRunsAtOnce) {
    std::vector<std::string> steps;
    ASSERT_TRUE(loop_.post([&] {
        steps.push_back("posted");
        // From inside the loop, as a window handler would call a window operation.
        auto nested = loop_.call([&]() -> Expected<int> {
            steps.push_back("nested");
            return 7;
        });
        steps.push_back(nested ? "got " + std::to_string(*nested) : "failed");
        loop_.quit();
    }));
    run_loop();
    EXPECT_EQ(steps, (std::vector<std::string>{"posted", "nested", "got 7"}));
}

TEST_F(EventLoopTest, NothingWaitsOnceTheLoopHasEnded) {
    // A caller whose operation is queued when the loop ends is answered with an error, not
    // left waiting; after the end, posting and calling fail at once.
    std::promise<void> queued;
    std::future<Expected<int>> waiting;
    ASSERT_TRUE(loop_.post([&] {
        waiting = std::async(std::launch::async, [&] {
            // Posted from this thread while the loop thread is busy below: it stays queued.
            auto result = loop_.call([]() -> Expected<int> { return 1; });
            return result;
        });
        // Let the caller queue its operation, then end the loop with it still queued.
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        loop_.end();
        loop_.quit();
    }));
    run_loop();
    ASSERT_EQ(waiting.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    auto dropped = waiting.get();
    ASSERT_FALSE(dropped.has_value());
    EXPECT_EQ(dropped.error().message, loop_ended_text);

    EXPECT_EQ(loop_.post([] {}).error().message, loop_ended_text);
    auto late = std::async(std::launch::async, [&] {
        return loop_.call([]() -> Expected<int> { return 2; });
    });
    ASSERT_EQ(late.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_EQ(late.get().error().message, loop_ended_text);
}

}  // namespace
}  // namespace corvane::gtk
