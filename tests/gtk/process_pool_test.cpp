// The web-process pool: its size from the machine and which process a new window joins.
#include "shell/gtk/process_pool.h"

#include <gtest/gtest.h>

#include <set>
#include <vector>

namespace corvane::gtk {
namespace {

constexpr std::uint64_t gib = 1024ull * 1024 * 1024;

TEST(ProcessPool, SizeFollowsCoresAndMemory) {
    struct Case {
        unsigned cores;
        std::uint64_t memory;
        std::size_t size;
    } cases[] = {
        {1, 16 * gib, 1},    // one core: everything in one process
        {2, 16 * gib, 1},
        {4, 16 * gib, 2},
        {6, 16 * gib, 3},
        {15, 23 * gib, 4},   // this machine: four at most
        {64, 256 * gib, 4},
        {16, 2 * gib, 1},    // little memory: a quarter of 2 GiB holds one 350 MiB process
        {16, 4 * gib, 2},
        {8, 0, 1},           // memory unknown
        {0, 16 * gib, 1},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ProcessPool::size_for(c.cores, c.memory), c.size) << c.cores << " cores, " << c.memory;
}

TEST(ProcessPool, OverrideIsACountFromOneTo64) {
    EXPECT_EQ(ProcessPool::parse_override("1"), 1u);
    EXPECT_EQ(ProcessPool::parse_override("6"), 6u);
    EXPECT_EQ(ProcessPool::parse_override("64"), 64u);
    for (const char* bad : {"0", "65", "-1", "", " 3", "3 ", "3x", "three", "99999999999999999999999"})
        EXPECT_EQ(ProcessPool::parse_override(bad), std::nullopt) << bad;
}

// N windows get min(N, size) processes, spread evenly, whatever order they close in.
TEST(ProcessPool, NWindowsGetMinOfNAndSizeProcesses) {
    const auto always = [](std::size_t) { return true; };
    for (std::size_t size : {1u, 3u, 4u}) {
        ProcessPool pool(size);
        std::vector<std::size_t> slots;
        for (std::size_t n = 1; n <= 9; ++n) {
            slots.push_back(pool.join(always));
            const std::set<std::size_t> distinct(slots.begin(), slots.end());
            EXPECT_EQ(distinct.size(), std::min(n, size)) << "size " << size << ", " << n << " windows";
            const auto& w = pool.windows();
            const auto [lo, hi] = std::minmax_element(w.begin(), w.end());
            EXPECT_LE(*hi - *lo, 1u) << "uneven at " << n << " windows";
        }
    }
    // Slots 0..3, then the fourth window onwards joins the emptiest, lowest first.
    ProcessPool pool(4);
    std::vector<std::size_t> order;
    for (int i = 0; i < 6; ++i) order.push_back(pool.join(always));
    EXPECT_EQ(order, (std::vector<std::size_t>{0, 1, 2, 3, 0, 1}));
    // A process whose windows all closed is started anew by the next window.
    pool.leave(2);
    EXPECT_EQ(pool.join(always), 2u);
    pool.leave(3);
    pool.leave(3);   // more leaves than windows change nothing
    pool.leave(99);
    EXPECT_EQ(pool.windows(), (std::vector<std::size_t>{2, 2, 1, 0}));
    EXPECT_EQ(pool.join(always), 3u);
}

// A full pool joins only a process with a view to relate to; when none has one, the window
// gets a process of its own rather than a view related to an ended process.
TEST(ProcessPool, FullPoolSkipsProcessesWithoutAPeer) {
    ProcessPool pool(2);
    const auto always = [](std::size_t) { return true; };
    EXPECT_EQ(pool.join(always), 0u);
    EXPECT_EQ(pool.join(always), 1u);
    EXPECT_EQ(pool.join([](std::size_t slot) { return slot == 1; }), 1u);
    EXPECT_EQ(pool.join([](std::size_t) { return false; }), 2u);
    EXPECT_EQ(pool.windows(), (std::vector<std::size_t>{1, 2, 1}));
}

}  // namespace
}  // namespace corvane::gtk
