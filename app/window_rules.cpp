// The handlers every window gets from the window builder: the outside opening, the new-window
// rule, the external opening they fall back to, and the main-window reveal (see guard.h). The
// pure checks they use are in guard.cpp.
#include "app/chart_windows.h"
#include "app/guard.h"
#include "app/settings.h"

namespace corvane::app {

void open_externally(shell::Opener& opener, const url::Url& url) {
    const std::string& scheme = url.scheme();
    if (scheme != "http" && scheme != "https" && scheme != "mailto") return;
    opener.open(url.href(), nullptr);   // its errors are dropped
}

void open_outside(shell::Opener& opener, const std::string& url) {
    // The opener gets the address in its parsed form.
    if (auto parsed = url::parse(url)) open_externally(opener, *parsed);
}

shell::Navigation new_window_rule(TaskRunner& tasks, const ChartWindows& charts, const std::string& text) {
    auto url = url::parse(text);
    if (!url) return shell::Navigation::drop;
    if (is_app_page(*url)) {
        // The build waits for the event loop, which runs this handler: it must not happen here.
        // A chart window is the program's own, not an outside opening: it needs no gesture.
        tasks.spawn([charts, url = std::move(*url)] { (void)charts.open(url); });
        return shell::Navigation::drop;
    }
    const std::string& scheme = url->scheme();
    if (scheme != "http" && scheme != "https" && scheme != "mailto") return shell::Navigation::drop;
    return shell::Navigation::open_outside;
}

void reveal_main_window(shell::Windows& windows) {
    const std::string_view main = settings::main_label;
    if (!windows.exists(main)) return;
    (void)windows.unminimize(main);
    (void)windows.show(main);
    (void)windows.focus(main);
}

}  // namespace corvane::app
