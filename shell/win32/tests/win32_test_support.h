// Helpers of the Windows services' tests: starting programs, files, unique names.
#pragma once

#include "shell/win32/win32_facts.h"
#include "shell/win32/win32_text.h"
#include "update/installer.h"

#include <windows.h>

#include <algorithm>
#include <chrono>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace corvane::win32::testing {

// The folder of the test program, where the helper programs are built.
inline std::string program_folder() {
    std::string path = program_path().value();
    return path.substr(0, path.rfind('\\'));
}

inline std::string helper(const char* name) { return program_folder() + "\\" + name + ".exe"; }

// A command line the system splits back into exactly `args` (the setup program's quoting is
// the system's own rule, with "/" as one more reason to quote).
inline std::string command_line(const std::vector<std::string>& args) {
    std::string line;
    for (const std::string& arg : args) {
        if (!line.empty()) line += ' ';
        line += update::quote_setup_argument(arg);
    }
    return line;
}

// A process a test started. One still running when the test lets go of it (a test that failed
// half-way) is ended, so that it does not outlive the test and hold up the run.
struct Process {
    HANDLE handle = nullptr;
    ~Process() {
        if (!handle) return;
        if (WaitForSingleObject(handle, 0) == WAIT_TIMEOUT) TerminateProcess(handle, 1);
        CloseHandle(handle);
    }
    Process() = default;
    Process(Process&& other) noexcept : handle(other.handle) { other.handle = nullptr; }
    Process(const Process&) = delete;

    // The exit code, or nothing when it did not end in time.
    std::optional<DWORD> wait(std::chrono::milliseconds timeout) const {
        if (WaitForSingleObject(handle, static_cast<DWORD>(timeout.count())) != WAIT_OBJECT_0) return std::nullopt;
        DWORD code = 0;
        GetExitCodeProcess(handle, &code);
        return code;
    }
};

inline Process start(const std::vector<std::string>& args, const std::string& cwd = {}) {
    std::wstring line = to_wide(command_line(args)).value();
    std::wstring folder = to_wide(cwd).value();
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION info{};
    Process process;
    if (CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr,
                       folder.empty() ? nullptr : folder.c_str(), &startup, &info)) {
        CloseHandle(info.hThread);
        process.handle = info.hProcess;
    }
    return process;
}

// Runs a program to its end; its exit code, or nothing when it could not start or hung.
inline std::optional<DWORD> run(const std::vector<std::string>& args) {
    Process process = start(args);
    if (!process.handle) return std::nullopt;
    return process.wait(std::chrono::seconds(60));
}

inline std::optional<std::string> read_file(const std::string& path) {
    HANDLE file = CreateFileW(to_wide(path).value().c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                              0, nullptr);
    if (file == INVALID_HANDLE_VALUE) return std::nullopt;
    std::string data;
    char buffer[4096];
    DWORD got = 0;
    while (ReadFile(file, buffer, sizeof buffer, &got, nullptr) && got > 0) data.append(buffer, got);
    CloseHandle(file);
    return data;
}

// Waits for a file another process writes (it appears whole, by a rename).
inline std::optional<std::string> await_file(const std::string& path, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
        if (auto data = read_file(path)) return data;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return std::nullopt;
}

// A new empty folder in the temporary folder, its name starting with `stem`. Only a name that is
// taken already is retried, a bounded number of times; any other refusal (under Wine, a name
// the Unix locale cannot spell) fails the test at once, saying why.
inline std::string fresh_folder(const std::string& stem) {
    static int counter = 0;
    const std::string base = temp_folder().value() + "\\" + stem + "-" + std::to_string(GetCurrentProcessId()) + "-";
    for (int attempt = 0; attempt < 1000; ++attempt) {
        std::string path = base + std::to_string(++counter);
        if (CreateDirectoryW(to_wide(path).value().c_str(), nullptr)) return path;
        if (const DWORD error = GetLastError(); error != ERROR_ALREADY_EXISTS) {
            const bool ascii = std::none_of(stem.begin(), stem.end(), [](char c) { return c & 0x80; });
            throw std::runtime_error("cannot make the folder " + path + ": error " + std::to_string(error) +
                                     (ascii ? "" : " (under Wine a name outside ASCII needs a UTF-8 Unix locale)"));
        }
    }
    throw std::runtime_error("no free folder name after 1000 tries: " + base + "N");
}

inline std::vector<std::string> split(const std::string& text, char separator) {
    std::vector<std::string> parts;
    std::size_t at = 0;
    for (;;) {
        std::size_t next = text.find(separator, at);
        parts.push_back(text.substr(at, next - at));
        if (next == std::string::npos) return parts;
        at = next + 1;
    }
}

}  // namespace corvane::win32::testing
