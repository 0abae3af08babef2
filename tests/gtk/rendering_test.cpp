// The rendering choice: what the environment decides, and what the GL renderer does.
#include "shell/gtk/rendering.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>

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

// The query answers on its own thread, whatever the machine has (here Mesa's software device,
// or nothing at all), within a bound.
TEST(Rendering, TheQueryAnswersOnItsOwnThread) {
    std::promise<std::pair<std::optional<std::string>, std::thread::id>> answer;
    auto got = answer.get_future();
    std::thread query = query_gl_renderer([&](std::optional<std::string> renderer) {
        answer.set_value({std::move(renderer), std::this_thread::get_id()});
    });
    ASSERT_EQ(got.wait_for(std::chrono::seconds(30)), std::future_status::ready)
        << "no answer from the GL renderer query in 30 s";
    const auto [renderer, thread] = got.get();
    EXPECT_NE(thread, std::this_thread::get_id());
    if (renderer) {
        EXPECT_FALSE(renderer->empty());
    }
    query.join();
}

}  // namespace
}  // namespace corvane::gtk
