// The web-process pool (see process_pool.h).
#define G_LOG_DOMAIN "corvane"
#include "shell/gtk/process_pool.h"

#include <glib.h>
#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <string>

namespace corvane::gtk {

namespace {
constexpr std::uint64_t mib = 1024 * 1024;
// What one web process running a live trading page takes at its peak (PSS, measured).
constexpr std::uint64_t process_memory = 350 * mib;
constexpr std::size_t max_override = 64;
}  // namespace

// Why these figures: a live chart page keeps up to about one core busy in its web process
// (script, layout and painting; more with accelerated compositing under software GL), so web
// processes get at most half the cores, and the UI process, the compositor, the network
// process and the user's other programs keep the rest. Each process costs 200-350 MiB, so
// together they take at most a quarter of the physical memory. And at most four: four live
// charts are what a screen shows side by side at a readable size; a fifth window shares a
// process (its memory saved) rather than adding one that the trader rarely watches at full
// rate. Never below one.
std::size_t ProcessPool::size_for(unsigned cores, std::uint64_t memory_bytes) {
    const std::uint64_t by_cores = cores / 2;
    const std::uint64_t by_memory = memory_bytes / 4 / process_memory;
    return static_cast<std::size_t>(std::clamp<std::uint64_t>(std::min(by_cores, by_memory), 1, 4));
}

std::optional<std::size_t> ProcessPool::parse_override(std::string_view text) {
    std::size_t n = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), n);
    if (error != std::errc{} || end != text.data() + text.size() || n < 1 || n > max_override)
        return std::nullopt;
    return n;
}

std::size_t ProcessPool::size_for_this_machine() {
    if (const char* text = g_getenv("CORVANE_WEB_PROCESSES"); text && *text) {
        if (auto n = parse_override(text)) return *n;
        g_warning("CORVANE_WEB_PROCESSES=%s is not a number from 1 to %zu; the machine decides",
                  text, max_override);
    }
    // The cores this process may run on (a taskset or cgroup narrows them), not all there are.
    unsigned cores = 1;
    cpu_set_t set;
    if (sched_getaffinity(0, sizeof set, &set) == 0) cores = static_cast<unsigned>(CPU_COUNT(&set));
    else if (long n = sysconf(_SC_NPROCESSORS_ONLN); n > 0) cores = static_cast<unsigned>(n);
    const long pages = sysconf(_SC_PHYS_PAGES);
    const long page = sysconf(_SC_PAGESIZE);
    const std::uint64_t memory =
        pages > 0 && page > 0 ? static_cast<std::uint64_t>(pages) * static_cast<std::uint64_t>(page) : 0;
    const std::size_t size = size_for(cores, memory);
    g_debug("web-process pool: %zu (%u cores, %llu MiB)", size, cores,
            static_cast<unsigned long long>(memory / mib));
    return size;
}

std::size_t ProcessPool::join(const std::function<bool(std::size_t)>& has_peer) {
    const auto used = static_cast<std::size_t>(
        std::count_if(windows_.begin(), windows_.end(), [](std::size_t n) { return n > 0; }));
    std::optional<std::size_t> chosen;
    if (used >= size_) {
        for (std::size_t slot = 0; slot < windows_.size(); ++slot) {
            if (windows_[slot] == 0 || !has_peer(slot)) continue;
            if (!chosen || windows_[slot] < windows_[*chosen]) chosen = slot;
        }
    }
    if (!chosen) {
        // The lowest empty slot, or a new one.
        auto empty = std::find(windows_.begin(), windows_.end(), std::size_t{0});
        chosen = static_cast<std::size_t>(empty - windows_.begin());
        if (empty == windows_.end()) windows_.push_back(0);
    }
    ++windows_[*chosen];
    return *chosen;
}

void ProcessPool::leave(std::size_t slot) {
    if (slot < windows_.size() && windows_[slot] > 0) --windows_[slot];
}

}  // namespace corvane::gtk
