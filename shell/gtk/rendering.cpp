// The rendering choice and the GL renderer query (see rendering.h).
#define G_LOG_DOMAIN "corvane"
#include "shell/gtk/rendering.h"

#include <EGL/egl.h>
#include <EGL/eglext.h>
#include <glib.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstring>
#include <mutex>
#include <thread>
#include <utility>

namespace corvane::gtk {

namespace {

std::optional<std::string> env(const char* name) {
    const char* value = g_getenv(name);
    if (!value) return std::nullopt;
    return std::string(value);
}

// As the engine reads its own variables: set, and not "0".
bool engine_variable_set(const std::optional<std::string>& value) {
    return value && *value != "0";
}

std::string lower(std::string_view text) {
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return out;
}

bool has_extension(const char* list, const char* name) {
    if (!list) return false;
    const std::size_t n = std::strlen(name);
    for (const char* p = list; (p = std::strstr(p, name)); p += n)
        if ((p == list || p[-1] == ' ') && (p[n] == ' ' || p[n] == '\0')) return true;
    return false;
}

}  // namespace

// The renderer of a surfaceless EGL display (the first GPU's render node, or Mesa's software
// device where there is none), or of the default display where the surfaceless platform is
// missing. nullopt: no display, context or renderer name.
std::optional<std::string> renderer_from_egl() {
    const char* client = eglQueryString(EGL_NO_DISPLAY, EGL_EXTENSIONS);
    EGLDisplay display = EGL_NO_DISPLAY;
    auto get_platform_display = reinterpret_cast<PFNEGLGETPLATFORMDISPLAYEXTPROC>(
        eglGetProcAddress("eglGetPlatformDisplayEXT"));
    if (get_platform_display && has_extension(client, "EGL_MESA_platform_surfaceless"))
        display = get_platform_display(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr);
    else
        display = eglGetDisplay(EGL_DEFAULT_DISPLAY);
    if (display == EGL_NO_DISPLAY) return std::nullopt;
    EGLint major = 0, minor = 0;
    if (!eglInitialize(display, &major, &minor)) return std::nullopt;

    std::optional<std::string> renderer;
    const char* extensions = eglQueryString(display, EGL_EXTENSIONS);
    using GetString = const unsigned char* (*)(unsigned int);
    constexpr unsigned int gl_renderer = 0x1F01;   // GL_RENDERER
    if (has_extension(extensions, "EGL_KHR_surfaceless_context") &&
        has_extension(extensions, "EGL_KHR_no_config_context") && eglBindAPI(EGL_OPENGL_ES_API)) {
        const std::array<EGLint, 3> attributes = {EGL_CONTEXT_CLIENT_VERSION, 2, EGL_NONE};
        EGLContext context = eglCreateContext(display, EGL_NO_CONFIG_KHR, EGL_NO_CONTEXT,
                                              attributes.data());
        if (context != EGL_NO_CONTEXT) {
            if (eglMakeCurrent(display, EGL_NO_SURFACE, EGL_NO_SURFACE, context)) {
                auto get_string = reinterpret_cast<GetString>(eglGetProcAddress("glGetString"));
                const unsigned char* name = get_string ? get_string(gl_renderer) : nullptr;
                if (name) renderer = std::string(reinterpret_cast<const char*>(name));
                eglMakeCurrent(display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
            }
            eglDestroyContext(display, context);
        }
    }
    eglTerminate(display);
    eglReleaseThread();
    return renderer;
}

RenderingEnvironment RenderingEnvironment::from_process() {
    return {env("CORVANE_ACCELERATION"), env("WEBKIT_DISABLE_COMPOSITING_MODE"),
            env("WEBKIT_DISABLE_DMABUF_RENDERER")};
}

std::optional<Acceleration> acceleration_without_renderer(const RenderingEnvironment& e,
                                                          std::string* warning) {
    const std::string mode = e.acceleration ? lower(*e.acceleration) : "auto";
    if (mode == "off") return Acceleration::never;
    if (mode == "on") return Acceleration::engine_default;
    if (mode != "auto" && mode != "" && warning)
        *warning = "CORVANE_ACCELERATION=" + *e.acceleration +
                   " is none of auto, on and off; the machine decides";
    // The engine composites nothing under its own variable: there is nothing to choose.
    if (engine_variable_set(e.disable_compositing)) return Acceleration::engine_default;
    return std::nullopt;
}

bool is_software_renderer(std::string_view renderer) {
    const std::string name = lower(renderer);
    for (const char* software : {"llvmpipe", "softpipe", "swrast", "software rasterizer"})
        if (name.find(software) != std::string::npos) return true;
    return false;
}

Acceleration acceleration_for_renderer(const std::optional<std::string>& renderer) {
    if (!renderer || renderer->empty() || is_software_renderer(*renderer)) return Acceleration::never;
    return Acceleration::engine_default;
}

struct RendererQuery::Shared {
    Shared(EventLoop* l, Answer a) : loop(l), answer(std::move(a)) {}
    std::mutex mutex;
    EventLoop* loop;   // behind the mutex; nullptr once the query object has gone
    Answer answer;     // loop thread
};

RendererQuery::RendererQuery(EventLoop& loop, Answer answer, Query query)
    : shared_(std::make_shared<Shared>(&loop, std::move(answer))) {
    std::thread([shared = shared_, query = std::move(query)] {
        std::optional<std::string> renderer;
        try {
            renderer = query();
        } catch (...) {
        }
        std::lock_guard lock(shared->mutex);
        if (!shared->loop) return;   // the query object is gone, and perhaps the loop too
        (void)shared->loop->post([shared, renderer = std::move(renderer)] {
            // Posted while the query object lived; it may have gone since (on this thread).
            if (shared->answer) shared->answer(renderer);
        });
    }).detach();
}

RendererQuery::~RendererQuery() {
    {
        std::lock_guard lock(shared_->mutex);
        shared_->loop = nullptr;
    }
    shared_->answer = nullptr;   // here, on the loop thread, whatever it holds
}

}  // namespace corvane::gtk
