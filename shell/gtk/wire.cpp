// The GTK shell's engine-boundary formats (see wire.h).
#include "shell/gtk/wire.h"

#include "shell/gtk/bridge_js.h"   // generated from invoke.js and relay.js

#include <optional>


namespace corvane::gtk::wire {

// Sorts navigations by case-sensitive address prefix, and builds the injected scripts by filling
// placeholders in generated sources. Both bridge scripts share one value table, while the link
// guard takes its values from the policy.
bool decided_in_ui(std::string_view uri) {
    for (std::string_view web : {"http:", "https:", "corvane-refused:", "data:", "blob:"})
        if (uri.starts_with(web)) return false;
    return uri != "about:srcdoc";
}

namespace {
using Values = std::initializer_list<std::pair<std::string_view, std::string_view>>;

std::string fill(std::string script, Values values) {
    // Pairs apply in order, so a value containing a later placeholder gets that filled too;
    // searching on from behind the inserted text keeps a value containing its own placeholder from
    // looping forever.
    for (const auto& [placeholder, value] : values)
        for (auto at = script.find(placeholder); at != std::string::npos;
             at = script.find(placeholder, at + value.size()))
            script.replace(at, placeholder.size(), value);
    return script;
}

std::string fill(std::string script) {
    // The table holds views, and the temporary strings behind the length (1048576) and the error
    // text live until this whole return expression ends.
    return fill(std::move(script), {
        {"@INVOKE_FUNCTION@", shell::invoke_function_name},
        {"@CALL_EVENT@", call_event},
        {"@ANSWER_EVENT@", answer_event},
        {"@HANDLER@", bridge_handler},
        {"@MAX_CALL_LENGTH@", std::to_string(max_call_length)},
        {"@TOO_LARGE@", nlohmann::json(call_too_large).dump()},
    });
}
}  // namespace

std::string invoke_script() { return fill(generated::invoke_js); }
std::string relay_script() { return fill(generated::relay_js); }

std::string link_guard_script(const shell::NavigationPolicy& policy) {
    // As JavaScript literals: JSON texts, with no character that ends a script line.
    const std::string hosts = nlohmann::json(policy.site_hosts).dump(-1, ' ', true);
    const std::string scheme = nlohmann::json(policy.asset_origin.scheme).dump(-1, ' ', true);
    return fill(generated::link_guard_js, {
        {"@LINK_HANDLER@", link_handler},
        {"@ALLOWED_HOSTS@", hosts},
        {"@ASSET_SCHEME@", scheme},
    });
}

}  // namespace corvane::gtk::wire
