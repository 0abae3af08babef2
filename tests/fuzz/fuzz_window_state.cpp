// Fuzz target for the window-state file's reader (desktop/window_state). For any input bytes:
//   - reading never crashes, however deep or long the document (the sanitizers watch memory and
//     undefined behaviour);
//   - a file that reads is written back in the exact form, and that form reads back to the same
//     map, so what the store saves at the next exit is what it read.
// A violation prints the input and aborts, which libFuzzer reports as a finding.
#include "desktop/window_state.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    auto states = corvane::desktop::read_window_states(input);
    if (!states) return 0;
    const std::string written = corvane::desktop::write_window_states(*states);
    auto again = corvane::desktop::read_window_states(written);
    if (!again || *again != *states || corvane::desktop::write_window_states(*again) != written) {
        std::fprintf(stderr, "property violated: write/read round trip\ninput: %.*s\nwritten: %s\n",
                     static_cast<int>(size), input.data(), written.c_str());
        std::abort();
    }
    return 0;
}
