// Text at the Windows API boundary: the core speaks UTF-8, the wide ("W") functions UTF-16.
// Conversions are strict both ways (an ill-formed sequence is an error, never a replacement
// character), so what reaches a system call is exactly what the caller meant.
#pragma once

#include "base/error.h"

#include <string>
#include <string_view>

namespace corvane::win32 {

Expected<std::wstring> to_wide(std::string_view utf8);
Expected<std::string> to_utf8(std::wstring_view utf16);

// The system's text for an error code (GetLastError's), without the trailing line break;
// "system error N" when the system has none.
std::string system_message(unsigned long code);

// An error carrying `what`, ": " and the system's text for `code`.
std::unexpected<Error> fail_system(std::string_view what, unsigned long code);

}  // namespace corvane::win32
