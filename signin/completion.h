// The sign-in completion: what a corvane://auth?code=…&state=… link does. The link is checked,
// the pending request taken (once), the main window revealed, and the main window's own page
// made to exchange the code and the verifier for a token at the exchange API (the program never
// sees the token: the page stores it under TOKEN_KEY and opens /terminal).
//
// Threads: complete_sign_in runs on the event-loop thread. It takes the SignIn lock only inside
// take_matching.
#pragma once

#include "base/url.h"
#include "shell/windows.h"

#include <string>
#include <string_view>

namespace corvane::signin {

class SignIn;

// The page event the exchange script dispatches when the exchange fails ({detail: {ok: false}}).
inline constexpr std::string_view failure_event = "corvane-desktop-signin";

// A code the exchange may be sent: 20 to 64 characters of A-Z a-z 0-9 - _.
[[nodiscard]] bool accepted_code(std::string_view code);
// A state that may match: 16 to 64 characters of the same alphabet.
[[nodiscard]] bool accepted_state(std::string_view state);

struct CallbackQuery {
    std::string code;    // "" when missing
    std::string state;
};
// The "code" and "state" query values of a link, read as a form: the first piece whose decoded
// name matches wins even when its value is empty, "+" is a space, percent escapes are decoded,
// invalid UTF-8 becomes U+FFFD.
[[nodiscard]] CallbackQuery read_callback_query(const url::Url& link);

// The script the main window's page runs (a resource file, signin/exchange_script.js, with the
// four values written in as JSON string literals): POST {"code","verifier"} as JSON to `exchange_url`;
// on a 2xx answer whose JSON has a string "token", store it under `token_key` and replace the
// page with /terminal; otherwise (also on any exception) dispatch failure_event.
[[nodiscard]] std::string exchange_script(std::string_view exchange_url, std::string_view code,
                                          std::string_view verifier, std::string_view token_key);

// The completion on the one pending sign-in and the window shell (the main window's reveal,
// address and script).
class Completion {
public:
    Completion(SignIn& pending, shell::Windows& windows) : pending_(&pending), windows_(&windows) {}

    // Handles one link: silent in every failure. See the file comment.
    void complete_sign_in(const url::Url& link) const;

private:
    SignIn* pending_;
    shell::Windows* windows_;
};

}  // namespace corvane::signin
