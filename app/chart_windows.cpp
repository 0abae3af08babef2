// The app-page check and the chart-window opener (see chart_windows.h).
#include "app/chart_windows.h"

#include "app/settings.h"
#include "app/window_builder.h"
#include "shell/navigation_rule.h"

#include <array>

namespace corvane::app {

bool is_app_page(const url::Url& url) {
    const std::array<std::string, 1> app_host = {std::string(settings::app_host)};
    return shell::site_check(url, app_host);
}

Expected<std::string> ChartWindows::open(const url::Url& url) const {
    // The number is taken before the build, so concurrent opens each get their own, in the
    // order they reach this line.
    const std::uint32_t number = counter_->take();
    std::string label = std::string(settings::chart_label_prefix) + std::to_string(number);
    if (auto built = builder_->build(label, url); !built) return std::unexpected(built.error());
    return label;
}

}  // namespace corvane::app
