// Test input for a wlroots compositor, the end-to-end tests' pointer and launcher:
//   wl_input move X Y WIDTH HEIGHT           the pointer to (X, Y) of a WIDTH x HEIGHT layout
//   wl_input click X Y WIDTH HEIGHT [BUTTON] move there, then press and release BUTTON (the
//                                            Linux code: 272 left, the default; 273 right)
//   wl_input token                           an activation token from the compositor, printed
//                                            on one line (what a launcher hands to a program)
// Pointer events go through a virtual pointer of the compositor's own seat; it exits 1 saying
// why when the compositor lacks what it needs.
#include "wlr-virtual-pointer-unstable-v1-client-protocol.h"
#include "xdg-activation-v1-client-protocol.h"

#include <wayland-client.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <unistd.h>

namespace {

struct Globals {
    wl_seat* seat = nullptr;
    zwlr_virtual_pointer_manager_v1* pointers = nullptr;
    xdg_activation_v1* activation = nullptr;
};

void on_global(void* data, wl_registry* registry, uint32_t name, const char* interface,
               uint32_t) {
    auto* g = static_cast<Globals*>(data);
    if (std::strcmp(interface, wl_seat_interface.name) == 0 && !g->seat)
        g->seat = static_cast<wl_seat*>(wl_registry_bind(registry, name, &wl_seat_interface, 1));
    else if (std::strcmp(interface, zwlr_virtual_pointer_manager_v1_interface.name) == 0)
        g->pointers = static_cast<zwlr_virtual_pointer_manager_v1*>(
            wl_registry_bind(registry, name, &zwlr_virtual_pointer_manager_v1_interface, 1));
    else if (std::strcmp(interface, xdg_activation_v1_interface.name) == 0)
        g->activation = static_cast<xdg_activation_v1*>(
            wl_registry_bind(registry, name, &xdg_activation_v1_interface, 1));
}

void on_global_remove(void*, wl_registry*, uint32_t) {}

const wl_registry_listener registry_listener = {on_global, on_global_remove};

uint32_t now_ms() {
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<uint32_t>(t.tv_sec * 1000 + t.tv_nsec / 1000000);
}

int fail(const char* why) {
    std::fprintf(stderr, "wl_input: %s\n", why);
    return 1;
}

unsigned long number(const char* text) {
    char* end = nullptr;
    const unsigned long value = std::strtoul(text, &end, 10);
    if (!*text || *end) {
        std::fprintf(stderr, "wl_input: not a number: %s\n", text);
        std::exit(2);
    }
    return value;
}

int pointer(wl_display* display, Globals& g, int argc, char** argv, bool click) {
    if (argc < 6) return fail("move and click take X Y WIDTH HEIGHT");
    if (!g.pointers) return fail("the compositor offers no virtual pointer");
    const auto x = static_cast<uint32_t>(number(argv[2])), y = static_cast<uint32_t>(number(argv[3]));
    const auto w = static_cast<uint32_t>(number(argv[4])), h = static_cast<uint32_t>(number(argv[5]));
    const auto button = static_cast<uint32_t>(argc > 6 ? number(argv[6]) : 272);
    zwlr_virtual_pointer_v1* p =
        zwlr_virtual_pointer_manager_v1_create_virtual_pointer(g.pointers, g.seat);
    wl_display_roundtrip(display);   // the compositor adds the device before its first event
    zwlr_virtual_pointer_v1_motion_absolute(p, now_ms(), x, y, w, h);
    zwlr_virtual_pointer_v1_frame(p);
    wl_display_roundtrip(display);
    if (click) {
        usleep(30000);   // the client under the pointer takes the enter before the press
        zwlr_virtual_pointer_v1_button(p, now_ms(), button, WL_POINTER_BUTTON_STATE_PRESSED);
        zwlr_virtual_pointer_v1_frame(p);
        wl_display_roundtrip(display);
        usleep(30000);
        zwlr_virtual_pointer_v1_button(p, now_ms(), button, WL_POINTER_BUTTON_STATE_RELEASED);
        zwlr_virtual_pointer_v1_frame(p);
    }
    wl_display_roundtrip(display);
    usleep(50000);   // the compositor hands the last event on before the device goes
    zwlr_virtual_pointer_v1_destroy(p);
    wl_display_roundtrip(display);
    return 0;
}

void on_done(void* data, xdg_activation_token_v1*, const char* token) {
    *static_cast<std::string*>(data) = token;
}

const xdg_activation_token_v1_listener token_listener = {on_done};

int token(wl_display* display, Globals& g) {
    if (!g.activation) return fail("the compositor offers no xdg activation");
    xdg_activation_token_v1* t = xdg_activation_v1_get_activation_token(g.activation);
    std::string value;
    xdg_activation_token_v1_add_listener(t, &token_listener, &value);
    xdg_activation_token_v1_commit(t);
    for (int i = 0; i < 50 && value.empty(); ++i)
        if (wl_display_roundtrip(display) < 0) break;
    xdg_activation_token_v1_destroy(t);
    if (value.empty()) return fail("the compositor gave no token");
    std::printf("%s\n", value.c_str());
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: wl_input move|click X Y WIDTH HEIGHT [BUTTON] | token\n");
        return 2;
    }
    wl_display* display = wl_display_connect(nullptr);
    if (!display) return fail("no Wayland display (WAYLAND_DISPLAY, XDG_RUNTIME_DIR)");
    Globals g;
    wl_registry* registry = wl_display_get_registry(display);
    wl_registry_add_listener(registry, &registry_listener, &g);
    wl_display_roundtrip(display);
    const std::string what = argv[1];
    int code = 2;
    if (what == "move" || what == "click")
        code = pointer(display, g, argc, argv, what == "click");
    else if (what == "token")
        code = token(display, g);
    else
        std::fprintf(stderr, "wl_input: unknown command %s\n", argv[1]);
    wl_display_disconnect(display);
    return code;
}
