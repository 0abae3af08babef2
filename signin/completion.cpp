// The sign-in completion against the main window (see completion.h); the pure parts of reading
// a callback and building the script are in callback.cpp.
#include "signin/completion.h"

#include "app/chart_windows.h"
#include "app/guard.h"
#include "app/settings.h"
#include "signin/sign_in.h"

#include <algorithm>

namespace corvane::signin {

void Completion::complete_sign_in(const url::Url& link) const {
    // Only corvane://auth links are sign-in callbacks; the host is compared as written (it is
    // not lower-cased under this scheme).
    if (std::ranges::find(settings::deep_link_schemes, link.scheme()) ==
        settings::deep_link_schemes.end())
        return;
    if (!link.host() || link.host_text() != "auth") return;
    const CallbackQuery query = read_callback_query(link);

    // Every callback brings the main window forward, before anything is checked.
    shell::Windows& windows = *windows_;
    app::reveal_main_window(windows);

    if (!accepted_code(query.code) || !accepted_state(query.state)) return;
    std::optional<PendingSignIn> request = pending_->take_matching(query.state);
    if (!request) return;

    // The request is taken: whatever happens now, it is used up.
    const std::string_view main = settings::main_label;
    if (!windows.exists(main)) return;
    auto address = windows.current_url(main);
    const auto parsed = address ? url::parse(*address) : std::nullopt;
    if (!parsed || !app::is_app_page(*parsed)) {
        // Not an app page (the offline page, say): back to the terminal, no exchange; the user
        // signs in again from there.
        (void)windows.navigate(main, settings::app_url());
        return;
    }
    (void)windows.evaluate_script(
        main, exchange_script(settings::api_base() + "/api/v1/auth/desktop/exchange", query.code,
                              request->verifier, settings::token_key));
}

}  // namespace corvane::signin
