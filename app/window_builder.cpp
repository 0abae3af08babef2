// The shared window builder (see window_builder.h).
#include "app/window_builder.h"

#include "app/application.h"
#include "app/guard.h"
#include "app/page_script.h"
#include "app/settings.h"

namespace corvane::app {

shell::WindowOptions window_spec(App& app, std::string label, const url::Url& start) {
    shell::WindowOptions options;
    options.label = std::move(label);
    options.start_url = start.href();
    options.title = std::string(settings::product_name);
    options.inner_size = {1280, 800};
    options.min_inner_size = {900, 600};
    options.startup_script = page_script(settings::app_host, settings::version);
    // Navigations are the shell's to decide, with the policy of its configuration.
    options.on_open_outside = [&app](const std::string& url) { open_outside(app, url); };
    options.on_new_window = [&app](const std::string& url) { return new_window_rule(app, url); };
    return options;
}

Expected<void> build_window(App& app, std::string label, const url::Url& start) {
    return app.shell().windows().build(window_spec(app, std::move(label), start));
}

}  // namespace corvane::app
