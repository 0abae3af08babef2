// File-system paths to and from UTF-8 text, the program's one encoding. A std::string given to
// std::filesystem::path is read in the system's narrow code page, which on Windows is not
// UTF-8: a user folder with Persian letters would name another, missing, path. These two go
// through char8_t, which every platform reads as UTF-8.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace corvane {

inline std::filesystem::path path_from_utf8(std::string_view text) {
    return std::filesystem::path(std::u8string_view(reinterpret_cast<const char8_t*>(text.data()), text.size()));
}

inline std::string utf8_from_path(const std::filesystem::path& path) {
    const std::u8string text = path.u8string();
    return std::string(text.begin(), text.end());
}

}  // namespace corvane
