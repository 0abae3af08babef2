// The shared window builder (see window_builder.h).
#include "app/window_builder.h"

#include "app/application.h"
#include "app/guard.h"
#include "app/settings.h"
#include "bridge/page_script.h"

namespace corvane::app {

shell::WindowSpec window_spec(App& app, std::string label, const url::Url& start) {
    shell::WindowSpec spec;
    spec.label = std::move(label);
    spec.start_url = start.href();
    spec.title = std::string(settings::product_name);
    spec.inner_size = {1280, 800};
    spec.min_inner_size = {900, 600};
    spec.startup_script = bridge::page_script(settings::app_host);
    // The asset origin is fixed for the shell's life, so each window keeps a copy rather than
    // asking the shell on every navigation.
    spec.on_navigation = [&app, origin = app.shell().asset_origin()](const std::string& url) {
        return navigation_guard(app, origin, url);
    };
    spec.on_new_window = [&app](const std::string& url) { new_window_rule(app, url); };
    return spec;
}

Expected<void> build_window(App& app, std::string label, const url::Url& start) {
    return app.shell().windows().build(window_spec(app, std::move(label), start));
}

}  // namespace corvane::app
