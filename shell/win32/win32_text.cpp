// UTF-8 <-> UTF-16 and the system's error texts.
#include "shell/win32/win32_text.h"

#include <windows.h>

#include <climits>

namespace corvane::win32 {

// Converts text between UTF-8 and UTF-16 and turns Windows error codes into readable messages.
// Each conversion calls the system twice, first to measure and then to fill a string of that size.
// fail_system takes its text from system_message, which passes the system's wide message through
// to_utf8.
Expected<std::wstring> to_wide(std::string_view utf8) {
    if (utf8.empty()) return std::wstring();
    if (utf8.size() > INT_MAX) return fail("text too long for the system");
    const int size = static_cast<int>(utf8.size());
    const int needed = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(), size, nullptr, 0);
    if (needed <= 0) return fail("text is not valid UTF-8");
    std::wstring out(static_cast<std::size_t>(needed), L'\0');
    MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(), size, out.data(), needed);
    return out;
}

Expected<std::string> to_utf8(std::wstring_view utf16) {
    // Empty input returns early because the system call reports 0 for a zero length, which would
    // read as invalid text below.
    if (utf16.empty()) return std::string();
    if (utf16.size() > INT_MAX) return fail("text too long for the system");
    const int size = static_cast<int>(utf16.size());
    const int needed =
        WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, utf16.data(), size, nullptr, 0, nullptr, nullptr);
    if (needed <= 0) return fail("text is not valid UTF-16");
    std::string out(static_cast<std::size_t>(needed), '\0');
    WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, utf16.data(), size, out.data(), needed, nullptr, nullptr);
    return out;
}

std::string system_message(unsigned long code) {
    wchar_t* buffer = nullptr;
    // The system allocates the buffer, hence the cast pointer to a pointer. Inserts are ignored
    // because no arguments are supplied for placeholders such as %1.
    const DWORD length = FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, code, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
    std::string text;
    if (length > 0 && buffer) {
        std::wstring_view view(buffer, length);
        while (!view.empty() && (view.back() == L'\n' || view.back() == L'\r' || view.back() == L' '))
            view.remove_suffix(1);
        if (auto utf8 = to_utf8(view)) text = std::move(*utf8);
    }
    // Freed only now, since the view above points into this buffer.
    if (buffer) LocalFree(buffer);
    // Covers both a code without a message and one whose text was blank or did not convert.
    if (text.empty()) text = "system error " + std::to_string(code);
    return text;
}

std::unexpected<Error> fail_system(std::string_view what, unsigned long code) {
    return fail(std::string(what) + ": " + system_message(code));
}

}  // namespace corvane::win32
