// The pure parts of the sign-in completion (see completion.h): reading a callback's query, the
// code and state rules, and the exchange script. They depend on the URL and form readers only,
// so the deep-link fuzz target links them alone.
#include "signin/completion.h"

#include "base/form_urlencoded.h"

#include <cstdio>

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

// The page side of the exchange, started at once; its four parameters come as JSON string
// literals after it.
constexpr std::string_view exchange_function = R"js((async (address, code, verifier, key) => {
  let ok = false;
  try {
    const response = await fetch(address, {
      method: "POST",
      headers: { "Content-Type": "application/json" },
      body: JSON.stringify({ code: code, verifier: verifier }),
    });
    if (response.status >= 200 && response.status <= 299) {
      const body = await response.json();
      if (body && typeof body.token === "string") {
        localStorage.setItem(key, body.token);
        ok = true;
        location.replace("/terminal");
      }
    }
  } catch (e) {
  }
  if (!ok) {
    window.dispatchEvent(new CustomEvent("corvane-desktop-signin", { detail: { ok: false } }));
  }
}))js";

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

std::string json_string_literal(std::string_view text) {
    std::string out = "\"";
    for (unsigned char c : text) {
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\b': out += "\\b"; break;
        case '\f': out += "\\f"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default:
            if (c < 0x20) {
                char escape[8];
                std::snprintf(escape, sizeof escape, "\\u%04x", c);
                out += escape;
            } else {
                out += static_cast<char>(c);
            }
        }
    }
    out += '"';
    return out;
}

std::string exchange_script(std::string_view exchange_url, std::string_view code,
                            std::string_view verifier, std::string_view token_key) {
    std::string script(exchange_function);
    script += '(';
    script += json_string_literal(exchange_url);
    script += ", ";
    script += json_string_literal(code);
    script += ", ";
    script += json_string_literal(verifier);
    script += ", ";
    script += json_string_literal(token_key);
    script += ");";
    return script;
}

}  // namespace corvane::signin
