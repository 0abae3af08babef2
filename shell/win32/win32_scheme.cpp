// Reading the URL scheme's registration from the current user's hive.
#include "shell/win32/win32_scheme.h"

#include "shell/win32/win32_text.h"

#include <windows.h>

namespace corvane::win32 {

// Builds the four registry values expected for a URL scheme, reads them back from the current
// user's hive and collects those that differ. check_scheme_registration drives this: it walks the
// list from scheme_registration, fetches each value with read_user_string and compares. A read
// that fails for whatever cause yields an empty optional and so counts as a mismatch.
std::vector<RegistryValue> scheme_registration(std::string_view scheme, std::string_view app_id,
                                               std::string_view program_path) {
    const std::string root = "Software\\Classes\\" + std::string(scheme);
    const std::string program(program_path);
    return {
        {root, "", "URL:" + std::string(app_id) + " protocol"},
        {root, "URL Protocol", ""},
        {root + "\\DefaultIcon", "", program + ",0"},
        {root + "\\shell\\open\\command", "", "\"" + program + "\" \"%1\""},
    };
}

std::optional<std::string> read_user_string(std::string_view key, std::string_view name) {
    auto wide_key = to_wide(key);
    auto wide_name = to_wide(name);
    if (!wide_key || !wide_name) return std::nullopt;
    // An empty name stands for the key's default value, which RegGetValueW selects by a null name.
    const wchar_t* value_name = wide_name->empty() ? nullptr : wide_name->c_str();
    DWORD bytes = 0;
    // RRF_RT_REG_SZ: any other type is refused, and the data is returned terminated.
    LSTATUS status = RegGetValueW(HKEY_CURRENT_USER, wide_key->c_str(), value_name, RRF_RT_REG_SZ,
                                  nullptr, nullptr, &bytes);
    if (status != ERROR_SUCCESS) return std::nullopt;
    // The first call only measured the value. If it reports 8 bytes, the buffer gets 5 characters
    // and the second call is told 10 bytes; a value that has outgrown this in between makes that
    // call fail, and nothing is returned.
    std::wstring data(bytes / sizeof(wchar_t) + 1, L'\0');
    bytes = static_cast<DWORD>(data.size() * sizeof(wchar_t));
    status = RegGetValueW(HKEY_CURRENT_USER, wide_key->c_str(), value_name, RRF_RT_REG_SZ, nullptr,
                          data.data(), &bytes);
    if (status != ERROR_SUCCESS) return std::nullopt;
    // The reported size includes the terminator, so the string is cut there; otherwise it would
    // never equal the expected text.
    data.resize(wcsnlen(data.c_str(), bytes / sizeof(wchar_t)));
    auto utf8 = to_utf8(data);
    if (!utf8) return std::nullopt;
    return *utf8;
}

namespace {

// Ordinal comparison keeps the answer independent of the user's locale. Text that cannot be
// converted counts as different.
bool same_text_ignoring_case(std::string_view a, std::string_view b) {
    auto wide_a = to_wide(a);
    auto wide_b = to_wide(b);
    if (!wide_a || !wide_b) return false;
    return CompareStringOrdinal(wide_a->c_str(), static_cast<int>(wide_a->size()), wide_b->c_str(),
                                static_cast<int>(wide_b->size()), TRUE) == CSTR_EQUAL;
}

}  // namespace

RegistrationCheck check_scheme_registration(std::string_view scheme, std::string_view app_id,
                                            std::string_view program_path) {
    RegistrationCheck check;
    for (const RegistryValue& value : scheme_registration(scheme, app_id, program_path)) {
        const auto data = read_user_string(value.key, value.name);
        // The identifier and the scheme's own texts compare exactly; the two values that name
        // the program hold a path, which the file system compares without regard to case.
        const bool names_program = value.key.ends_with("\\DefaultIcon") || value.key.ends_with("\\command");
        const bool same = data && (names_program ? same_text_ignoring_case(*data, value.data) : *data == value.data);
        // A default value is listed by its key alone, a named one as key\name, such as
        // Software\Classes\corvane\URL Protocol.
        if (!same) check.mismatched.push_back(value.name.empty() ? value.key : value.key + "\\" + value.name);
    }
    return check;
}

}  // namespace corvane::win32
