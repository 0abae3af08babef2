// Which web process a new window's view joins. Windows share a web process only so far: a
// live chart page keeps its process busy with script, layout and painting, and pages that
// share one process share its main thread (three live charts in one process drew a third of
// a lone window's frames each). So each new window gets a process of its own until the pool
// has `size()` processes; after that it joins the process with the fewest windows, and N
// windows run in min(N, size) processes.
//
// A process is a slot here: its windows' views are related to each other, which is what
// keeps them in one web process (and in one again after it ends and they load their pages
// anew). The pool only counts; the windows say which slots have a view to relate to.
//
// Plain C++ with no engine types; used on the event-loop thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>
#include <vector>

namespace corvane::gtk {

class ProcessPool {
public:
    explicit ProcessPool(std::size_t size) : size_(size < 1 ? 1 : size) {}

    // The pool size for a machine with `cores` usable cores and `memory_bytes` of physical
    // memory (see process_pool.cpp for why).
    static std::size_t size_for(unsigned cores, std::uint64_t memory_bytes);
    // The pool size for this machine: the cores this process may run on and its physical
    // memory, or the count CORVANE_WEB_PROCESSES gives (1 to 64; anything else is ignored
    // with a warning).
    static std::size_t size_for_this_machine();
    // The value of CORVANE_WEB_PROCESSES as a pool size, if it is one.
    static std::optional<std::size_t> parse_override(std::string_view text);

    std::size_t size() const { return size_; }

    // The slot for a new window. `has_peer(slot)` says whether a window of that slot has a
    // view to relate the new one to (a slot whose windows all wait for their process to come
    // back has none). A slot of its own while fewer than size() slots hold windows (or none
    // of them has a peer); otherwise the slot with a peer and the fewest windows (the lowest
    // such slot on a tie).
    std::size_t join(const std::function<bool(std::size_t)>& has_peer);
    // The window of `slot` is gone.
    void leave(std::size_t slot);
    // Windows per slot, indexed by slot (empty slots included).
    const std::vector<std::size_t>& windows() const { return windows_; }

private:
    std::size_t size_;
    std::vector<std::size_t> windows_;
};

}  // namespace corvane::gtk
