// Chart windows: the app-page check, the chart-window counter and the chart-window opener,
// shared by the new-window rule and the `open_chart` command (bridge/open_chart.h). Both ways
// of opening take their number from the one counter of the run, so labels are never reused
// within a run.
#pragma once

#include "base/error.h"
#include "base/url.h"

#include <atomic>
#include <cstdint>
#include <string>

namespace corvane::app {

class WindowBuilder;

// The site check narrowed to the application host: scheme exactly "https", no explicit port,
// empty user name, host equal to APP_HOST. The site hosts do not pass.
[[nodiscard]] bool is_app_page(const url::Url& url);

// The chart-window numbers of one run: changed only by an atomic increment, never set back.
// Callable from any thread.
class ChartCounter {
public:
    ChartCounter() = default;
    ChartCounter(const ChartCounter&) = delete;
    ChartCounter& operator=(const ChartCounter&) = delete;

    // The next number: 1 for the first call of the run.
    [[nodiscard]] std::uint32_t take() { return taken_.fetch_add(1, std::memory_order_relaxed) + 1; }
    // How many numbers were taken so far (the last one taken).
    [[nodiscard]] std::uint32_t taken() const { return taken_.load(std::memory_order_relaxed); }

private:
    std::atomic<std::uint32_t> taken_{0};
};

// Opens chart windows with the shared window builder, numbered from the counter. A small value
// on references: the builder and the counter outlive it and every task it is copied into.
class ChartWindows {
public:
    ChartWindows(const WindowBuilder& builder, ChartCounter& counter)
        : builder_(&builder), counter_(&counter) {}

    // Takes the next number, forms "chart-N" and builds the window with the builder. Returns
    // the label, or the builder's error; a failed build still uses its number up. Does not
    // check the URL: callers have applied is_app_page. Callable from any thread (a task on the
    // task runner in practice).
    [[nodiscard]] Expected<std::string> open(const url::Url& url) const;

private:
    const WindowBuilder* builder_;
    ChartCounter* counter_;
};

}  // namespace corvane::app
