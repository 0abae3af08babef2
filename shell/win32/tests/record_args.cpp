// A stand-in for a setup program or a URL handler: writes the arguments the system split its
// command line into (after the program path, one per line) to "<its own path>.args" and ends.
// The file appears whole (written beside, then renamed), so a test never reads half of it.
#include "shell/win32/win32_facts.h"
#include "shell/win32/win32_text.h"

#include <windows.h>

int main() {
    auto args = corvane::win32::launch_arguments();
    auto self = corvane::win32::program_path();
    if (!args || !self) return 1;
    std::string text;
    for (std::size_t i = 1; i < args->size(); ++i) {
        if (i > 1) text += '\n';
        text += (*args)[i];
    }
    const std::wstring path = corvane::win32::to_wide(*self + ".args").value();
    const std::wstring partial = path + L".partial";
    HANDLE file = CreateFileW(partial.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE) return 1;
    DWORD written = 0;
    const bool ok = WriteFile(file, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
    CloseHandle(file);
    if (!ok || !MoveFileExW(partial.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING)) return 1;
    return 0;
}
