// RFC 3339 date-time validation for the manifest's publication date ("2024-05-01T12:00:00Z",
// "2024-05-01T12:00:00.5+03:30"). The date is only kept, never acted on, but a manifest with
// an unreadable one is refused, so the reader must agree on what a valid one is.
#pragma once

#include "base/error.h"

#include <string_view>

namespace corvane::update {

// Succeeds for one RFC 3339 date-time (section 5.6; "T" or "t" or a space between date and
// time, "Z" or "z" or a numeric offset) with real calendar days, leap years included. The
// error says what is wrong: "premature end of input", "invalid characters", "input is out of
// range" or "trailing input".
Expected<void> check_rfc3339(std::string_view text);

}  // namespace corvane::update
