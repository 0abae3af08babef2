// ShellExecuteW for the opener and the installer launcher.
#include "shell/win32/win32_shell_execute.h"

#include "shell/win32/win32_text.h"

#include <windows.h>
#include <objbase.h>
#include <shellapi.h>

#include <algorithm>
#include <cctype>
#include <utility>

namespace corvane::win32 {

namespace {

// COM for the duration of one call, in the apartment the shell's handlers expect; a thread
// that already has another apartment keeps it.
class ComScope {
public:
    ComScope() : result_(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE)) {}
    ~ComScope() {
        // S_FALSE, for a thread already in this kind of apartment, also succeeds and needs its
        // matching uninitialise. RPC_E_CHANGED_MODE fails and took no reference, so uninitialising
        // then would release one that belongs to other code.
        if (SUCCEEDED(result_)) CoUninitialize();
    }
    // A copy would uninitialise COM twice for one initialisation.
    ComScope(const ComScope&) = delete;
    ComScope& operator=(const ComScope&) = delete;

private:
    HRESULT result_;
};

}  // namespace

Expected<std::intptr_t> shell_execute(std::wstring_view verb, std::string_view file,
                                      std::string_view parameters, int show) {
    auto wide_file = to_wide(file);
    if (!wide_file) return std::unexpected(wide_file.error());
    auto wide_parameters = to_wide(parameters);
    if (!wide_parameters) return std::unexpected(wide_parameters.error());
    // The view need not be null-terminated, so the verb is copied to get a terminated string.
    const std::wstring wide_verb(verb);
    ComScope com;
    HINSTANCE result = ShellExecuteW(nullptr, wide_verb.c_str(), wide_file->c_str(),
                                     wide_parameters->empty() ? nullptr : wide_parameters->c_str(),
                                     nullptr, show);
    // The HINSTANCE is really a number. An error from this function means only that a text did not
    // convert; callers must still test the number with shell_execute_error.
    return reinterpret_cast<std::intptr_t>(result);
}

bool openable_address(std::string_view url) {
    // The text before the first colon decides: "notepad.exe" has none and is refused, and
    // "C:\a.exe" gives the scheme "c", which is refused below.
    const std::size_t colon = url.find(':');
    if (colon == std::string_view::npos) return false;
    std::string scheme(url.substr(0, colon));
    // Lowercasing lets "HTTPS:" match; the unsigned char parameter keeps negative values away from
    // tolower.
    std::ranges::transform(scheme, scheme.begin(), [](unsigned char c) { return std::tolower(c); });
    const std::string_view rest = url.substr(colon + 1);
    if (scheme == "http" || scheme == "https") {
        if (!rest.starts_with("//") || rest.size() <= 2 || rest[2] == '/') return false;
    } else if (scheme == "mailto") {
        if (rest.empty()) return false;
    } else {
        return false;
    }
    // A serialised URL is printable ASCII without spaces (the serialiser percent-encodes the
    // rest); anything else did not come from it.
    return std::ranges::all_of(url, [](unsigned char c) { return c > 0x20 && c < 0x7f; });
}

void ShellExecuteOpener::open(const std::string& url, Done done) {
    auto opened = open_now(url);
    if (done) done(std::move(opened));
}

Expected<void> ShellExecuteOpener::open_now(const std::string& url) {
    // The check comes before the shell call, so a refused address never reaches ShellExecuteW.
    if (!openable_address(url)) return fail("only http, https and mailto addresses are opened");
    auto result = shell_execute(L"open", url, {}, SW_SHOWNORMAL);
    if (!result) return std::unexpected(result.error());
    if (auto error = shell::shell_execute_error(*result)) return fail(*error);
    return {};
}

// Success means that the shell accepted the start; the call does not wait for the program to
// finish.
Expected<void> ShellExecuteLauncher::launch(const std::string& file, const std::string& parameters) {
    auto result = shell_execute(L"open", file, parameters, SW_SHOW);
    if (!result) return std::unexpected(result.error());
    if (auto error = shell::shell_execute_error(*result)) return fail(*error);
    return {};
}

}  // namespace corvane::win32
