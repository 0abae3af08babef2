// Platform facts on Windows: known folders, the module path and the split command line.
#include "shell/win32/win32_facts.h"

#include "shell/win32/win32_text.h"

#include <windows.h>
#include <shellapi.h>
#include <shlobj.h>

namespace corvane::win32 {

// Asks Windows for the paths, arguments and variables the program depends on and returns them as
// UTF-8 text. platform_facts gathers the temporary folder, the configuration folder and the launch
// arguments in that order, and the first failure ends it; a SYSTEMROOT that cannot be read merely
// stays empty. The configuration folder is built on the roaming folder, and the program's path
// passes through the prefix stripping here. No state is kept, so each call asks the system afresh.
std::wstring without_extended_prefix(std::wstring_view path) {
    constexpr std::wstring_view unc = L"\\\\?\\UNC\\";
    constexpr std::wstring_view local = L"\\\\?\\";
    // The longer prefix must be tested first because it also begins with the shorter one: taking
    // only "\\?\" off "\\?\UNC\server\share" would leave "UNC\server\share", a relative path.
    if (path.starts_with(unc)) return L"\\\\" + std::wstring(path.substr(unc.size()));
    if (path.starts_with(local)) return std::wstring(path.substr(local.size()));
    return std::wstring(path);
}

Expected<std::string> program_path() {
    // The module path may be longer than MAX_PATH; grow until it fits.
    std::wstring buffer(MAX_PATH, L'\0');
    for (;;) {
        const DWORD length = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
        if (length == 0) return fail_system("cannot read the program's path", GetLastError());
        // A path that does not fit is cut and the buffer's size returned, so only a smaller length
        // proves it whole. The size doubles from 260 to 520, 1040 and so on; at 33280 a path still
        // cut is an error.
        if (length < buffer.size()) {
            buffer.resize(length);
            return to_utf8(without_extended_prefix(buffer));
        }
        if (buffer.size() >= 32768) return fail("the program's path is too long");
        buffer.resize(buffer.size() * 2);
    }
}

Expected<std::vector<std::string>> launch_arguments() {
    int count = 0;
    wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &count);
    if (!argv) return fail_system("cannot split the command line", GetLastError());
    Expected<std::vector<std::string>> result = std::vector<std::string>{};
    for (int i = 0; i < count; ++i) {
        auto arg = to_utf8(argv[i]);
        if (!arg) {
            // Leaves the loop instead of returning, so that the block from CommandLineToArgvW,
            // which holds the pointers and the strings together, is still freed below.
            result = std::unexpected(arg.error());
            break;
        }
        result->push_back(std::move(*arg));
    }
    LocalFree(argv);
    return result;
}

Expected<std::string> working_folder() {
    // Without a buffer the call returns the size including the final NUL, but on success the
    // second call returns the length without it: "C:\x" needs 5 and then gives 4. A second result
    // of `needed` or more means the folder changed to a longer one in between.
    const DWORD needed = GetCurrentDirectoryW(0, nullptr);
    if (needed == 0) return fail_system("cannot read the working folder", GetLastError());
    std::wstring buffer(needed, L'\0');
    const DWORD length = GetCurrentDirectoryW(needed, buffer.data());
    if (length == 0 || length >= needed) return fail_system("cannot read the working folder", GetLastError());
    buffer.resize(length);
    return to_utf8(buffer);
}

std::optional<std::string> environment(std::string_view name) {
    auto wide_name = to_wide(name);
    if (!wide_name) return std::nullopt;
    // A result of 0 is judged by the last error alone, so a stale ERROR_ENVVAR_NOT_FOUND from an
    // earlier call would make a set variable look missing.
    SetLastError(ERROR_SUCCESS);
    const DWORD needed = GetEnvironmentVariableW(wide_name->c_str(), nullptr, 0);
    if (needed == 0) {
        if (GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
        return std::string();   // set, but empty
    }
    std::wstring value(needed, L'\0');
    const DWORD length = GetEnvironmentVariableW(wide_name->c_str(), value.data(), needed);
    if (length >= needed) return std::nullopt;   // changed meanwhile
    value.resize(length);
    auto utf8 = to_utf8(value);
    if (!utf8) return std::nullopt;
    return *utf8;
}

Expected<std::string> temp_folder() {
    wchar_t buffer[MAX_PATH + 2];
    const DWORD length = GetTempPathW(MAX_PATH + 2, buffer);
    // A result too large for the buffer is the size needed, not a length, and no path was stored.
    if (length == 0 || length > MAX_PATH + 1)
        return fail_system("cannot find the temporary folder", GetLastError());
    std::wstring_view path(buffer, length);
    // "C:\Users\me\AppData\Local\Temp\" -> without the separator, except for a drive's root.
    if (path.size() > 3 && path.back() == L'\\') path.remove_suffix(1);
    return to_utf8(path);
}

Expected<std::string> roaming_app_data() {
    PWSTR path = nullptr;
    const HRESULT result = SHGetKnownFolderPath(FOLDERID_RoamingAppData, KF_FLAG_DEFAULT, nullptr, &path);
    if (FAILED(result)) {
        // The system leaves freeing the path to the caller even when the call fails.
        if (path) CoTaskMemFree(path);
        return fail_system("cannot find the roaming application-data folder",
                           static_cast<unsigned long>(HRESULT_CODE(result)));
    }
    auto utf8 = to_utf8(path);
    CoTaskMemFree(path);
    return utf8;
}

Expected<std::string> config_folder(std::string_view app_id) {
    // The id must stay a single name below the roaming folder, so separators, a drive's colon and
    // the two relative names are refused: "..\x" would otherwise lead out of it.
    if (app_id.empty() || app_id.find_first_of("\\/:") != std::string_view::npos || app_id == "." ||
        app_id == "..")
        return fail("the app id does not name a folder");
    auto roaming = roaming_app_data();
    if (!roaming) return roaming;
    return *roaming + "\\" + std::string(app_id);
}

std::string window_state_file(std::string_view config_dir) {
    std::string path(config_dir);
    // "C:\a" and "C:\a\" both give "C:\a\.window-state.json"; an empty folder gives the bare file
    // name, relative to the working folder.
    if (!path.empty() && path.back() != '\\') path += '\\';
    return path + ".window-state.json";
}

Expected<shell::PlatformFacts> platform_facts(const FactsOptions& options) {
    shell::PlatformFacts facts;
    facts.os = "windows";
#if defined(__x86_64__) || defined(_M_X64)
    facts.arch = "x86_64";
#elif defined(__aarch64__) || defined(_M_ARM64)
    facts.arch = "aarch64";
#else
    facts.arch = "unknown";
#endif
    facts.installer_kind = options.installer_kind;
    auto temp = temp_folder();
    if (!temp) return std::unexpected(temp.error());
    facts.temp_dir = std::move(*temp);
    auto config = config_folder(options.app_id);
    if (!config) return std::unexpected(config.error());
    facts.config_dir = std::move(*config);
    auto args = launch_arguments();
    if (!args) return std::unexpected(args.error());
    facts.launch_args = std::move(*args);
    // Where msiexec.exe is found (update::msiexec_path).
    facts.system_root = environment("SYSTEMROOT");
    return facts;
}

}  // namespace corvane::win32
