// The `open_chart` command (see open_chart.h).
#include "bridge/open_chart.h"

#include "base/url.h"
#include "bridge/arguments.h"

#include <utility>

namespace corvane::bridge {

Expected<std::string> open_chart(const app::ChartWindows& charts, std::string_view text) {
    // No base URL: a path alone, the empty text and "undefined" are not addresses.
    const auto url = url::parse(text);
    if (!url) return fail("bad_url");
    if (!app::is_app_page(*url)) return fail("not_our_domain");
    return charts.open(*url);
}

void OpenChartCommand::operator()(shell::BridgeCall call) const {
    auto url = string_argument(call, "url");
    if (!url) return call.reply.reject(url.error().message);
    // The build waits for the event loop, which may be the thread delivering this call.
    tasks_->spawn([charts = charts_, url = std::move(*url), reply = std::move(call.reply)] {
        auto label = open_chart(charts, url);
        if (!label) return reply.reject(label.error().message);
        reply.resolve(std::move(*label));
    });
}

}  // namespace corvane::bridge
