// The pure parts of the sign-in completion (see completion.h): reading a callback's query and
// the code and state rules. They depend on the URL and form readers only, so the deep-link
// fuzz target links them alone.
#include "signin/completion.h"

#include "base/form_urlencoded.h"

namespace corvane::signin {

namespace {

bool token_alphabet(std::string_view text) {
    for (char c : text) {
        const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                        c == '-' || c == '_';
        if (!ok) return false;
    }
    return true;
}

}  // namespace

bool accepted_code(std::string_view code) {
    return code.size() >= 20 && code.size() <= 64 && token_alphabet(code);
}

bool accepted_state(std::string_view state) {
    return state.size() >= 16 && state.size() <= 64 && token_alphabet(state);
}

CallbackQuery read_callback_query(const url::Url& link) {
    const std::string query = link.query().value_or("");
    return {form_urlencoded::first_value(query, "code").value_or(""),
            form_urlencoded::first_value(query, "state").value_or("")};
}

}  // namespace corvane::signin
