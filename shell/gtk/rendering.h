// How the web views render, chosen by the machine. Accelerated compositing pays where a GPU
// does the compositing; where the GL renderer is software (llvmpipe, softpipe, swrast: virtual
// machines, remote desktops, many office PCs) or there is no GL at all, it costs more than it
// gives: one live chart page drew fewer frames with it, its web process took four times the
// CPU and 1.7 times the memory. So there the views' hardware-acceleration policy is never;
// with a hardware GPU it stays the engine's default.
//
// CORVANE_ACCELERATION overrides the machine's choice: "off" is never, "on" keeps the engine's
// default, "auto" (or unset) lets the renderer decide. The engine's own variables are the
// user's choice too: with WEBKIT_DISABLE_COMPOSITING_MODE set (to anything but "0", as the
// engine reads it) the engine composites nothing whatever the policy, so no renderer is asked
// for; WEBKIT_DISABLE_DMABUF_RENDERER is left to the engine, which honours it under either
// policy.
//
// The renderer is learnt from EGL on a thread of its own (a surfaceless display, a context,
// GL_RENDERER: tens of milliseconds while the driver loads, so never on the event-loop thread);
// the choice is applied when it is known, normally before the first page has drawn. That thread
// is never waited for: a driver that hangs while it loads must not hang the program's exit.
#pragma once

#include "shell/gtk/event_loop.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace corvane::gtk {

enum class Acceleration { engine_default, never };

struct RenderingEnvironment {
    std::optional<std::string> acceleration;          // CORVANE_ACCELERATION
    std::optional<std::string> disable_compositing;   // WEBKIT_DISABLE_COMPOSITING_MODE
    std::optional<std::string> disable_dmabuf;        // WEBKIT_DISABLE_DMABUF_RENDERER

    static RenderingEnvironment from_process();
};

// What the environment decides by itself, or nullopt when the GL renderer decides.
// `warning` gets a sentence for a CORVANE_ACCELERATION value that means nothing (then "auto").
std::optional<Acceleration> acceleration_without_renderer(const RenderingEnvironment& env,
                                                          std::string* warning = nullptr);
// The choice for a GL renderer name (GL_RENDERER), or nullopt for a machine without GL.
Acceleration acceleration_for_renderer(const std::optional<std::string>& renderer);
bool is_software_renderer(std::string_view renderer);

// The GL renderer's name from a surfaceless EGL display (nullopt: no GL). Blocks while the
// driver loads, for as long as the driver takes.
std::optional<std::string> renderer_from_egl();

// One renderer query: `query` runs on a detached thread of its own; its answer is posted to the
// loop and handed to `answer` there, unless this object has gone by then. Destroying it does not
// wait for the thread: a query still running afterwards (or when the process exits) finds the
// query gone and posts nothing, so it never touches the loop, the caller or `answer` again.
// Threads: made and destroyed on the loop thread, which `loop` runs and outlives this object;
// `answer` runs there and is destroyed there.
//
//     RendererQuery query(loop, [&](std::optional<std::string> renderer) { use(renderer); });
class RendererQuery {
public:
    using Query = std::function<std::optional<std::string>()>;
    using Answer = std::function<void(std::optional<std::string> renderer)>;

    RendererQuery(EventLoop& loop, Answer answer, Query query = renderer_from_egl);
    ~RendererQuery();
    RendererQuery(const RendererQuery&) = delete;
    RendererQuery& operator=(const RendererQuery&) = delete;

private:
    // What the query's thread and the loop share: the loop while this object lives (nullptr
    // after), behind the mutex; the answer, on the loop thread only.
    struct Shared;
    std::shared_ptr<Shared> shared_;
};

}  // namespace corvane::gtk
