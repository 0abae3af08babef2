// The message a second launch sends to the running instance: its working folder and its
// argument list. It comes from another process, so the reader trusts nothing in it: sizes
// are bounded, every length is checked against what is left, every text must be UTF-8 without
// NUL, and nothing may follow the last text.
//
// Layout (little-endian): "CVH1", u32 count of texts, then per text a u32 byte length and the
// bytes. The first text is the working folder, the rest the arguments, program path first.
#pragma once

#include "base/error.h"

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace corvane::win32 {

struct Handover {
    std::vector<std::string> args;   // program path first, then the arguments in order
    std::string cwd;
    friend bool operator==(const Handover&, const Handover&) = default;
};

// A command line holds at most 32767 UTF-16 units, and a path as many; in UTF-8 that is at
// most three bytes each, plus the framing.
inline constexpr std::size_t max_handover_bytes = 256 * 1024;
inline constexpr std::size_t max_handover_args = 16384;

// Fails when the hand-over would exceed the limits above or holds a text with NUL.
Expected<std::string> encode_handover(const Handover& handover);

Expected<Handover> decode_handover(std::span<const std::uint8_t> bytes);

}  // namespace corvane::win32
