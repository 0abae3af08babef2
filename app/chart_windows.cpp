// The app-page check and the chart-window opener (see chart_windows.h).
#include "app/chart_windows.h"

#include "app/application.h"
#include "app/settings.h"
#include "app/window_builder.h"
#include "shell/navigation_rule.h"

#include <array>

namespace corvane::app {

bool is_app_page(const url::Url& url) {
    const std::array<std::string, 1> app_host = {std::string(settings::app_host)};
    return shell::site_check(url, app_host);
}

Expected<std::string> open_chart_window(App& app, const url::Url& url) {
    // The number is taken before the build, so concurrent opens each get their own, in the
    // order they reach this line.
    const std::uint32_t number = app.chart_counter().fetch_add(1, std::memory_order_relaxed) + 1;
    std::string label = std::string(settings::chart_label_prefix) + std::to_string(number);
    if (auto built = build_window(app, label, url); !built) return std::unexpected(built.error());
    return label;
}

}  // namespace corvane::app
