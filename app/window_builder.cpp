// The shared window builder (see window_builder.h).
#include "app/window_builder.h"

#include "app/chart_windows.h"
#include "app/guard.h"
#include "app/page_script.h"
#include "app/settings.h"

namespace corvane::app {

shell::WindowOptions WindowBuilder::options(std::string label, const url::Url& start) const {
    shell::WindowOptions options;
    options.label = std::move(label);
    options.start_url = start.href();
    options.title = std::string(settings::product_name);
    options.inner_size = {1280, 800};
    options.min_inner_size = {900, 600};
    options.startup_script = page_script(settings::app_host, settings::version);
    // Navigations are the shell's to decide, with the policy of its configuration.
    options.on_open_outside = [&opener = *opener_](const std::string& url) { open_outside(opener, url); };
    // A chart window the rule opens is built here too, so it gets the same rule.
    options.on_new_window = [&tasks = *tasks_, charts = ChartWindows(*this, *charts_)](
                                const std::string& url) { return new_window_rule(tasks, charts, url); };
    return options;
}

Expected<void> WindowBuilder::build(std::string label, const url::Url& start) const {
    return windows_->build(options(std::move(label), start));
}

}  // namespace corvane::app
