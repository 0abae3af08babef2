// The per-user registration of the "corvane" URL scheme that deep links rely on, under the
// current user's hive (HKCU). The program only reads it: putting it in place is the
// installer's work, and nothing here writes or removes it.
#pragma once

#include "base/error.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace corvane::win32 {

// One registry value of the registration: its key under HKCU, its value name (empty for the
// key's default value) and the REG_SZ data an installer writes there.
struct RegistryValue {
    std::string key;
    std::string name;
    std::string data;
};

// The four values, for a scheme, the application identifier and the program's full path:
//   Software\Classes\<scheme>                     (default)     "URL:<app id> protocol"
//   Software\Classes\<scheme>                     URL Protocol  ""
//   Software\Classes\<scheme>\DefaultIcon         (default)     <program>,0
//   Software\Classes\<scheme>\shell\open\command  (default)     "<program>" "%1"
std::vector<RegistryValue> scheme_registration(std::string_view scheme, std::string_view app_id,
                                               std::string_view program_path);

struct RegistrationCheck {
    // The values that are missing, not REG_SZ, or hold other data (as `key` or `key\name`).
    std::vector<std::string> mismatched;
    bool registered() const { return mismatched.empty(); }
};

// Reads each value of the registration from HKCU and compares it with what it must hold.
// Program paths compare without regard to case, as the file system does.
RegistrationCheck check_scheme_registration(std::string_view scheme, std::string_view app_id,
                                            std::string_view program_path);

// A REG_SZ value under HKCU, or nothing when the key or value is missing or of another type.
std::optional<std::string> read_user_string(std::string_view key, std::string_view name);

}  // namespace corvane::win32
