// Test input for a wlroots compositor, the end-to-end tests' pointer, keyboard and launcher:
//   wl_input move X Y WIDTH HEIGHT           the pointer to (X, Y) of a WIDTH x HEIGHT layout
//   wl_input click X Y WIDTH HEIGHT [BUTTON] move there, then press and release BUTTON (the
//                                            Linux code: 272 left, the default; 273 right)
//   wl_input hold X Y WIDTH HEIGHT           a pointer parked at (X, Y) that stays until the
//                                            process ends; "ready" on one line once it is there
//   wl_input key CHORD...                    each chord pressed and released in turn: a key by
//                                            its keysym name ("Return", "a", "N"), modifiers
//                                            in front ("ctrl+a", "shift+ctrl+Tab"; ctrl, shift,
//                                            alt, super)
//   wl_input token                           an activation token from the compositor, printed
//                                            on one line (what a launcher hands to a program)
// Pointer and key events go through a virtual pointer or keyboard of the compositor's own seat;
// it exits 1 saying why when the compositor lacks what it needs, 2 on a wrong argument.
#include "virtual-keyboard-unstable-v1-client-protocol.h"
#include "wlr-virtual-pointer-unstable-v1-client-protocol.h"
#include "xdg-activation-v1-client-protocol.h"

#include <sys/mman.h>
#include <wayland-client.h>
#include <xkbcommon/xkbcommon.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>
#include <unistd.h>

namespace {

struct Globals {
    wl_seat* seat = nullptr;
    zwlr_virtual_pointer_manager_v1* pointers = nullptr;
    zwp_virtual_keyboard_manager_v1* keyboards = nullptr;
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
    else if (std::strcmp(interface, zwp_virtual_keyboard_manager_v1_interface.name) == 0)
        g->keyboards = static_cast<zwp_virtual_keyboard_manager_v1*>(
            wl_registry_bind(registry, name, &zwp_virtual_keyboard_manager_v1_interface, 1));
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

// The seat of a compositor without input devices has a pointer only while a virtual one exists,
// and a client binds its end of it only after the seat says it has one: a click on a pointer
// of its own that appears and goes meanwhile is lost when the client takes longer than that to
// answer (a GTK program stopped for 100 ms around a click saw no press). A pointer held for the
// whole session keeps the seat's pointer, which a program then binds once, as it starts.
int hold(wl_display* display, Globals& g, int argc, char** argv) {
    if (argc < 6) return fail("hold takes X Y WIDTH HEIGHT");
    if (!g.pointers) return fail("the compositor offers no virtual pointer");
    const auto x = static_cast<uint32_t>(number(argv[2])), y = static_cast<uint32_t>(number(argv[3]));
    const auto w = static_cast<uint32_t>(number(argv[4])), h = static_cast<uint32_t>(number(argv[5]));
    zwlr_virtual_pointer_v1* p =
        zwlr_virtual_pointer_manager_v1_create_virtual_pointer(g.pointers, g.seat);
    wl_display_roundtrip(display);
    zwlr_virtual_pointer_v1_motion_absolute(p, now_ms(), x, y, w, h);
    zwlr_virtual_pointer_v1_frame(p);
    wl_display_roundtrip(display);
    std::printf("ready\n");
    std::fflush(stdout);
    while (wl_display_dispatch(display) != -1) {
    }
    return 0;   // the compositor went away
}

// --- Keys ----------------------------------------------------------------------------------
//
// The keyboard's keymap has one key for each keysym the chords name, in their order, and ends
// with a key that is never pressed: GDK's Wayland keymap leaves out the keymap's highest
// keycode when it looks a keysym up, as GTK's key bindings do (Enter and Esc in a dialog, a
// focused button's activation), so a keymap that ends with the key pressed (as a keymap of
// just the keys typed does) makes those keys do nothing in GTK while text still arrives.
// Modifiers are sent as the keyboard's modifier state around a chord's key.

struct Chord {
    std::vector<std::string> modifiers;   // xkb modifier names
    xkb_keysym_t keysym = XKB_KEY_NoSymbol;
};

xkb_keysym_t keysym_named(const std::string& name) {
    xkb_keysym_t sym = xkb_keysym_from_name(name.c_str(), XKB_KEYSYM_NO_FLAGS);
    if (sym == XKB_KEY_NoSymbol) sym = xkb_keysym_from_name(name.c_str(), XKB_KEYSYM_CASE_INSENSITIVE);
    if (sym == XKB_KEY_NoSymbol) {   // one character of UTF-8 that has no name of its own
        const auto* b = reinterpret_cast<const unsigned char*>(name.c_str());
        uint32_t cp = 0;
        std::size_t length = 0;
        if (b[0] < 0x80) cp = b[0], length = 1;
        else if ((b[0] & 0xE0) == 0xC0) cp = b[0] & 0x1F, length = 2;
        else if ((b[0] & 0xF0) == 0xE0) cp = b[0] & 0x0F, length = 3;
        else if ((b[0] & 0xF8) == 0xF0) cp = b[0] & 0x07, length = 4;
        if (length && name.size() == length) {
            for (std::size_t i = 1; i < length; ++i) cp = (cp << 6) | (b[i] & 0x3F);
            sym = xkb_utf32_to_keysym(cp);
        }
    }
    return sym;
}

bool parse_chord(const std::string& text, Chord& chord) {
    std::size_t start = 0;
    for (;;) {
        const std::size_t plus = text.find('+', start);
        // A "+" at the very end is the key itself ("ctrl++").
        if (plus == std::string::npos || plus + 1 == text.size()) break;
        const std::string m = text.substr(start, plus - start);
        if (m == "ctrl" || m == "control") chord.modifiers.push_back(XKB_MOD_NAME_CTRL);
        else if (m == "shift") chord.modifiers.push_back(XKB_MOD_NAME_SHIFT);
        else if (m == "alt") chord.modifiers.push_back(XKB_MOD_NAME_ALT);
        else if (m == "super" || m == "logo") chord.modifiers.push_back(XKB_MOD_NAME_LOGO);
        else {
            std::fprintf(stderr, "wl_input: unknown modifier %s in %s\n", m.c_str(), text.c_str());
            return false;
        }
        start = plus + 1;
    }
    chord.keysym = keysym_named(text.substr(start));
    if (chord.keysym == XKB_KEY_NoSymbol) {
        std::fprintf(stderr, "wl_input: unknown key %s\n", text.substr(start).c_str());
        return false;
    }
    return true;
}

std::string keymap_text(const std::vector<xkb_keysym_t>& keys) {
    std::string codes, symbols;
    char name[64];
    for (std::size_t i = 0; i <= keys.size(); ++i) {   // the last one is the unpressed key
        codes += "<K" + std::to_string(i + 1) + "> = " + std::to_string(i + 9) + ";\n";
        if (i < keys.size()) xkb_keysym_get_name(keys[i], name, sizeof name);
        else std::snprintf(name, sizeof name, "VoidSymbol");
        symbols += "key <K" + std::to_string(i + 1) + "> {[ " + name + " ]};\n";
    }
    return "xkb_keymap {\nxkb_keycodes \"wl_input\" {\n" + codes +
           "};\nxkb_types \"wl_input\" { include \"complete\" };\n"
           "xkb_compatibility \"wl_input\" { include \"complete\" };\n"
           "xkb_symbols \"wl_input\" {\n" + symbols + "};\n};\n";
}

int keys(wl_display* display, Globals& g, int argc, char** argv) {
    if (argc < 3) return fail("key takes one chord or more");
    if (!g.keyboards) return fail("the compositor offers no virtual keyboard");
    std::vector<Chord> chords;
    std::vector<xkb_keysym_t> keysyms;   // the keymap's keys, each once
    for (int i = 2; i < argc; ++i) {
        Chord chord;
        if (!parse_chord(argv[i], chord)) return 2;
        std::size_t k = 0;
        while (k < keysyms.size() && keysyms[k] != chord.keysym) ++k;
        if (k == keysyms.size()) keysyms.push_back(chord.keysym);
        chords.push_back(chord);
    }
    // Compiled here first: a keymap the compositor could not read fails with a reason, and
    // the modifiers' bits are the compiled keymap's.
    xkb_context* context = xkb_context_new(XKB_CONTEXT_NO_FLAGS);
    if (!context) return fail("no xkb context");
    const std::string text = keymap_text(keysyms);
    xkb_keymap* keymap = xkb_keymap_new_from_string(context, text.c_str(), XKB_KEYMAP_FORMAT_TEXT_V1,
                                                    XKB_KEYMAP_COMPILE_NO_FLAGS);
    if (!keymap) {
        xkb_context_unref(context);
        return fail("the keymap does not compile");
    }
    char* compiled = xkb_keymap_get_as_string(keymap, XKB_KEYMAP_FORMAT_TEXT_V1);
    const std::size_t size = std::strlen(compiled) + 1;
    const int fd = memfd_create("wl_input-keymap", MFD_CLOEXEC);
    const bool written = fd >= 0 && write(fd, compiled, size) == static_cast<ssize_t>(size);
    std::free(compiled);
    auto mask_of = [keymap](const Chord& chord) {
        uint32_t mask = 0;
        for (const std::string& m : chord.modifiers) {
            const xkb_mod_index_t index = xkb_keymap_mod_get_index(keymap, m.c_str());
            if (index != XKB_MOD_INVALID) mask |= uint32_t{1} << index;
        }
        return mask;
    };
    std::vector<uint32_t> masks;
    for (const Chord& chord : chords) masks.push_back(mask_of(chord));
    xkb_keymap_unref(keymap);
    xkb_context_unref(context);
    if (!written) {
        if (fd >= 0) close(fd);
        return fail("the keymap cannot be written");
    }

    zwp_virtual_keyboard_v1* keyboard =
        zwp_virtual_keyboard_manager_v1_create_virtual_keyboard(g.keyboards, g.seat);
    zwp_virtual_keyboard_v1_keymap(keyboard, WL_KEYBOARD_KEYMAP_FORMAT_XKB_V1, fd,
                                   static_cast<uint32_t>(size));
    close(fd);
    wl_display_roundtrip(display);
    // The seat has a keyboard now; the focused client is told so and asks for its own end of
    // it, and a key that comes before that is lost: the first one waits.
    usleep(200000);
    for (std::size_t i = 0; i < chords.size(); ++i) {
        std::size_t k = 0;
        while (keysyms[k] != chords[i].keysym) ++k;
        const auto key = static_cast<uint32_t>(k + 1);   // evdev code: the keycode less 8
        if (masks[i]) zwp_virtual_keyboard_v1_modifiers(keyboard, masks[i], 0, 0, 0);
        zwp_virtual_keyboard_v1_key(keyboard, now_ms(), key, WL_KEYBOARD_KEY_STATE_PRESSED);
        wl_display_roundtrip(display);
        usleep(20000);
        zwp_virtual_keyboard_v1_key(keyboard, now_ms(), key, WL_KEYBOARD_KEY_STATE_RELEASED);
        if (masks[i]) zwp_virtual_keyboard_v1_modifiers(keyboard, 0, 0, 0, 0);
        wl_display_roundtrip(display);
        usleep(50000);
    }
    zwp_virtual_keyboard_v1_destroy(keyboard);
    wl_display_roundtrip(display);
    return 0;
}

// --- Activation tokens ----------------------------------------------------------------------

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
        std::fprintf(stderr,
                     "usage: wl_input move|click X Y WIDTH HEIGHT [BUTTON] | hold X Y WIDTH HEIGHT | "
                     "key CHORD... | token\n");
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
    else if (what == "hold")
        code = hold(display, g, argc, argv);
    else if (what == "key")
        code = keys(display, g, argc, argv);
    else if (what == "token")
        code = token(display, g);
    else
        std::fprintf(stderr, "wl_input: unknown command %s\n", argv[1]);
    wl_display_disconnect(display);
    return code;
}
