// The rendering choice: what the environment decides, and what the GL renderer does.
#include "shell/gtk/rendering.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <utility>
#include <future>
#include <memory>
#include <thread>
#include <vector>

namespace corvane::gtk {
namespace {

using A = Acceleration;
constexpr auto unset = std::nullopt;

TEST(Rendering, TheEnvironmentDecidesOrLeavesItToTheRenderer) {
    struct Case {
        RenderingEnvironment env;
        std::optional<A> choice;   // nullopt: the renderer decides
        bool warns;
    } cases[] = {
        {{unset, unset, unset}, unset, false},
        {{"auto", unset, unset}, unset, false},
        {{"AUTO", unset, unset}, unset, false},
        {{"", unset, unset}, unset, false},
        {{"off", unset, unset}, A::never, false},
        {{"Off", unset, unset}, A::never, false},
        {{"on", unset, unset}, A::engine_default, false},
        // The user's own engine variables: compositing off leaves nothing to choose, even for
        // "on"; "0" is not set, as the engine reads it.
        {{unset, "1", unset}, A::engine_default, false},
        {{unset, "", unset}, A::engine_default, false},
        {{unset, "0", unset}, unset, false},
        {{"on", "1", unset}, A::engine_default, false},
        {{"off", "1", unset}, A::never, false},
        // The DMA-BUF renderer is the engine's to honour under either policy.
        {{unset, unset, "1"}, unset, false},
        {{"off", unset, "1"}, A::never, false},
        // Nonsense is "auto", with a warning.
        {{"yes", unset, unset}, unset, true},
        {{"never", "1", unset}, A::engine_default, true},
    };
    for (const Case& c : cases) {
        std::string warning;
        EXPECT_EQ(acceleration_without_renderer(c.env, &warning), c.choice)
            << c.env.acceleration.value_or("(unset)") << " / " << c.env.disable_compositing.value_or("(unset)");
        EXPECT_EQ(!warning.empty(), c.warns) << warning;
    }
}

TEST(Rendering, SoftwareOrNoGlMeansNever) {
    struct Case {
        std::optional<std::string> renderer;
        A choice;
    } cases[] = {
        {"llvmpipe (LLVM 15.0.6, 256 bits)", A::never},
        {"softpipe", A::never},
        {"Mesa DRI swrast", A::never},
        {"Software Rasterizer", A::never},
        {"LLVMPIPE", A::never},
        {std::nullopt, A::never},
        {"", A::never},
        {"Mesa Intel(R) UHD Graphics 620 (KBL GT2)", A::engine_default},
        {"AMD Radeon RX 6600 (radeonsi, navi23, LLVM 15.0.6, DRM 3.49, 6.1.0-13-amd64)", A::engine_default},
        {"NVIDIA GeForce RTX 3060/PCIe/SSE2", A::engine_default},
        {"virgl (Mesa Intel(R) Xe Graphics)", A::engine_default},
    };
    for (const Case& c : cases)
        EXPECT_EQ(acceleration_for_renderer(c.renderer), c.choice) << c.renderer.value_or("(no GL)");
}

// Runs `loop` until something quits it; false when 20 s pass first.
bool run_until_quit(EventLoop& loop) {
    struct Guard {
        EventLoop* loop;
        bool timed_out = false;
    } guard{&loop};
    const guint source = g_timeout_add_seconds(20, [](gpointer data) -> gboolean {
        auto* g = static_cast<Guard*>(data);
        g->timed_out = true;
        g->loop->quit();
        return G_SOURCE_REMOVE;
    }, &guard);
    loop.run();
    if (!guard.timed_out) g_source_remove(source);
    return !guard.timed_out;
}

// Runs `loop` until a function posted now has run: whatever was posted before it has run too.
void run_posted(EventLoop& loop) {
    ASSERT_TRUE(loop.post([&] { loop.quit(); }).has_value());
    ASSERT_TRUE(run_until_quit(loop)) << "the loop did not reach what was posted";
}

// A query that returns `renderer` once released, and tells when its thread has let go of it
// (the thread's last step): after that the thread touches nothing of the test's any more.
struct HeldQuery {
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::promise<void> thread_done;
    std::future<void> done = thread_done.get_future();

    RendererQuery::Query query(std::optional<std::string> renderer) {
        struct Sentinel {
            std::promise<void>* done;
            ~Sentinel() { if (done) done->set_value(); }
        };
        auto sentinel = std::make_shared<Sentinel>(&thread_done);
        return [sentinel, renderer, released = released] {
            released.wait();
            return renderer;
        };
    }
    bool thread_ended() { return done.wait_for(std::chrono::seconds(20)) == std::future_status::ready; }
};

// The query's answer reaches the loop thread while its owner lives, and never once the owner
// (the engine) has gone: neither while the query still runs (the loop and the owner may both be
// gone by the time it returns) nor when its answer waits in the loop's queue.
TEST(Rendering, TheAnswerReachesTheLoopOnlyWhileItsOwnerLives) {
    enum class Owner { lives, gone_while_running, gone_after_posting };
    for (const Owner owner : {Owner::lives, Owner::gone_while_running, Owner::gone_after_posting}) {
        SCOPED_TRACE(static_cast<int>(owner));
        HeldQuery held;
        std::vector<std::pair<std::optional<std::string>, std::thread::id>> answers;
        auto loop = std::make_unique<EventLoop>();
        auto query = std::make_unique<RendererQuery>(
            *loop, [&](std::optional<std::string> r) { answers.emplace_back(r, std::this_thread::get_id()); },
            held.query("llvmpipe (LLVM 15.0.6, 256 bits)"));
        if (owner == Owner::gone_while_running) {
            query.reset();
            loop.reset();   // the program's exit: the loop is gone before the query returns
        }
        held.release.set_value();
        ASSERT_TRUE(held.thread_ended()) << "the query's thread did not end";
        if (owner == Owner::gone_after_posting) query.reset();
        if (loop) run_posted(*loop);
        if (owner == Owner::lives) {
            ASSERT_EQ(answers.size(), 1u);
            EXPECT_EQ(answers[0].first, "llvmpipe (LLVM 15.0.6, 256 bits)");
            EXPECT_EQ(answers[0].second, std::this_thread::get_id());
        } else {
            EXPECT_TRUE(answers.empty());
        }
    }
}

// A driver that never returns from its query: the owner goes and the process exits with its
// own code, the query's thread still blocked (an alarm ends the child if the exit waits).
TEST(RenderingDeathTest, TheProgramExitsWhileTheQueryHangs) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            alarm(20);
            EventLoop loop;
            {
                RendererQuery query(loop, [](std::optional<std::string>) {}, [] {
                    std::promise<void> never;
                    never.get_future().wait();
                    return std::optional<std::string>();
                });
            }
            std::exit(0);
        },
        ::testing::ExitedWithCode(0), "");
}

// The real query answers on the loop thread, whatever the machine has (here Mesa's software
// device, or nothing at all).
TEST(Rendering, TheEglQueryAnswersOnTheLoopThread) {
    EventLoop loop;
    std::optional<std::optional<std::string>> answer;
    RendererQuery query(loop, [&](std::optional<std::string> renderer) {
        EXPECT_TRUE(loop.on_loop_thread());
        answer = std::move(renderer);
        loop.quit();
    });
    ASSERT_TRUE(run_until_quit(loop)) << "no answer from the GL renderer query in 20 s";
    ASSERT_TRUE(answer.has_value());
    if (*answer) {
        EXPECT_FALSE((*answer)->empty());
    }
}

}  // namespace
}  // namespace corvane::gtk
