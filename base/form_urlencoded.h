// The application/x-www-form-urlencoded parser and serializer of the URL Standard
// (https://url.spec.whatwg.org/#application/x-www-form-urlencoded). The sign-in callback reads
// its "code" and "state" query parameters through here, exactly as a page's URLSearchParams
// would read them.
//
//     auto code = corvane::form_urlencoded::first_value(url.query().value_or(""), "code")
//                     .value_or("");
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace corvane::form_urlencoded {

using NameValue = std::pair<std::string, std::string>;

// https://url.spec.whatwg.org/#concept-urlencoded-parser
// Splits at "&", skips empty pieces, splits each at its first "=" (none: an empty value),
// turns "+" into a space, percent-decodes, and reads the bytes as UTF-8 with U+FFFD for
// sequences that are not. Pairs keep their order and duplicates.
[[nodiscard]] std::vector<NameValue> parse(std::string_view input);

// https://url.spec.whatwg.org/#concept-urlencoded-serializer (UTF-8), the inverse of parse:
// names and values percent-encoded with the form-urlencoded set, spaces as "+".
[[nodiscard]] std::string serialize(const std::vector<NameValue>& pairs);

// The value of the first pair whose decoded name is `name`, even when that value is empty;
// nullopt when no pair has that name. This is URLSearchParams' get().
[[nodiscard]] std::optional<std::string> first_value(std::string_view input, std::string_view name);

}  // namespace corvane::form_urlencoded
