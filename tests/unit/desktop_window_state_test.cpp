// The window-state store: the file's strict reader and exact writer, the monitor corner rule,
// the restore order, the event rules, and saving through the shell's files at the loop's end.
#include "desktop/window_state.h"
#include "tests/support/test_shell.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <thread>
#include <tuple>
#include <sstream>

namespace corvane::desktop {
namespace {

using shell::Point;
using shell::Rect;

const std::string config_dir = "/home/u/.config/com.corvane.desktop";
const std::string state_path = config_dir + "/.window-state.json";

std::string entry(std::string_view fields) { return "{" + std::string(fields) + "}"; }
const std::string full_fields =
    R"("width":800,"height":600,"x":-10,"y":20,"prev_x":1,"prev_y":2,"maximized":true,)"
    R"("visible":false,"decorated":false,"fullscreen":true)";
const WindowState full_state{800, 600, -10, 20, 1, 2, true, false, false, true};

TEST(WindowStateReader, AcceptsOnlyWellFormedFiles) {
    struct Case {
        const char* name;
        std::string text;
        std::optional<WindowStateMap> expected;
    };
    const WindowStateMap one{{"main", full_state}};
    const Case cases[] = {
        {"object form", R"({"main":)" + entry(full_fields) + "}", one},
        {"array form", R"({"main":[800,600,-10,20,1,2,true,false,false,true]})", one},
        {"unknown members ignored, nested ones too",
         R"({"main":{"zoom":{"x":1,"x":2},"tag":[1],)" + full_fields + "}}", one},
        {"a repeated label keeps its last entry",
         R"({"main":[1,1,1,1,1,1,false,true,true,false],"main":)" + entry(full_fields) + "}", one},
        {"empty object", "{}", WindowStateMap{}},
        {"whitespace after the brace", "{} \n\t", WindowStateMap{}},
        {"missing fullscreen",
         R"({"main":{"width":800,"height":600,"x":-10,"y":20,"prev_x":1,"prev_y":2,)"
         R"("maximized":true,"visible":false,"decorated":false}})",
         std::nullopt},
        {"repeated x", R"({"main":{"x":5,)" + full_fields + "}}", std::nullopt},
        {"trailing garbage", "{}x", std::nullopt},
        {"a second document", "{}{}", std::nullopt},
        {"not json", "{\"main\":", std::nullopt},
        {"empty file", "", std::nullopt},
        {"top level array", "[]", std::nullopt},
        {"entry null", R"({"main":null})", std::nullopt},
        {"array of nine", R"({"main":[800,600,-10,20,1,2,true,false,false]})", std::nullopt},
        {"array of eleven", R"({"main":[800,600,-10,20,1,2,true,false,false,true,1]})", std::nullopt},
        {"negative width", R"({"main":[-1,600,-10,20,1,2,true,false,false,true]})", std::nullopt},
        {"fractional width", R"({"main":[800.5,600,-10,20,1,2,true,false,false,true]})", std::nullopt},
        {"width above u32", R"({"main":[4294967296,600,0,0,0,0,true,false,false,true]})", std::nullopt},
        {"x above i32", R"({"main":[1,1,2147483648,0,0,0,true,false,false,true]})", std::nullopt},
        {"x below i32", R"({"main":[1,1,-2147483649,0,0,0,true,false,false,true]})", std::nullopt},
        {"boolean as text", R"({"main":[1,1,0,0,0,0,"true",false,false,true]})", std::nullopt},
        {"number as boolean", R"({"main":[1,1,0,0,0,0,1,false,false,true]})", std::nullopt},
        {"invalid UTF-8 in a label", "{\"m\xff\":[1,1,0,0,0,0,true,false,false,true]}", std::nullopt},
        {"a field holding an object", R"({"main":{"width":{},)" + full_fields.substr(12) + "}}",
         std::nullopt},
        {"an array holding an array", R"({"main":[[800],600,-10,20,1,2,true,false,false,true]})",
         std::nullopt},
        {"top level number", "5", std::nullopt},
        {"a label holding a number", R"({"main":5})", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(read_window_states(c.text), c.expected);
    }
    // The extremes of each range are values, not errors.
    auto edges = read_window_states(
        R"({"w":[4294967295,0,-2147483648,2147483647,0,0,false,true,true,false]})");
    ASSERT_TRUE(edges);
    EXPECT_EQ(edges->at("w").width, 4294967295u);
    EXPECT_EQ(edges->at("w").x, -2147483648);
}

TEST(WindowStateReader, TenMegabyteFiles) {
    // Many windows: read whole.
    std::string many = "{";
    int n = 0;
    while (many.size() < 10'000'000) {
        if (n) many += ",";
        many += "\"chart-" + std::to_string(++n) + "\":[1280,800,10,20,0,0,false,true,true,false]";
    }
    many += "}";
    auto read = read_window_states(many);
    ASSERT_TRUE(read);
    EXPECT_EQ(read->size(), static_cast<std::size_t>(n));
    // A million opening brackets (far beyond what a recursive reader's stack would take):
    // unusable, and neither the parse nor the clean-up overflows the stack.
    EXPECT_EQ(read_window_states("{\"main\":" + std::string(1'000'000, '[')), std::nullopt);
    std::string deep = "{\"main\":{\"zoom\":" + std::string(1'000'000, '[') +
                       std::string(1'000'000, ']') + "," + full_fields + "}}";
    EXPECT_EQ(read_window_states(deep), (WindowStateMap{{"main", full_state}}));
}

TEST(WindowStateReader, ManyObjectsInLinearTime) {
    // A reader that walks what it has read each time it closes an object needs minutes for
    // these (and blocks the start-up meanwhile); they are read in well under a second.
    // 100,000 labels, in the form the program writes:
    WindowStateMap labels;
    for (int n = 1; n <= 100'000; ++n) labels.emplace("chart-" + std::to_string(n), full_state);
    EXPECT_EQ(read_window_states(write_window_states(labels)), labels);
    // 50,000 empty objects in unknown members, as members of an object and in an array:
    std::string members, elements;
    for (int n = 0; n < 50'000; ++n) {
        members += (n ? ",\"k" : "\"k") + std::to_string(n) + "\":{}";
        elements += n ? ",{}" : "{}";
    }
    const std::string empties = "{\"main\":{\"zoom\":{" + members + "},\"pan\":[" + elements +
                                "]," + full_fields + "}}";
    EXPECT_EQ(read_window_states(empties), (WindowStateMap{{"main", full_state}}));
}

TEST(WindowStateWriter, ExactBytes) {
    std::ifstream golden(CORVANE_SOURCE_DIR "/tests/unit/golden/window-state-two-windows.json",
                         std::ios::binary);
    ASSERT_TRUE(golden);
    std::stringstream expected;
    expected << golden.rdbuf();
    const WindowStateMap two{
        {"main", {1280, 800, 0, 0, 120, 90, true, false, false, true}},
        {"chart-1", {1024, 700, -1900, 40, 10, 20, false, true, true, false}},
    };
    const std::string written = write_window_states(two);
    EXPECT_EQ(written, expected.str());
    EXPECT_EQ(read_window_states(written), two);
    EXPECT_EQ(write_window_states({}), "{}");
}

TEST(WindowStateWriter, LabelsThatAreNotUtf8KeepTheFileReadable) {
    // The reader refuses a file with invalid UTF-8 as a whole, so a label with a stray byte must
    // not cost every other window its entry: its bad byte is written as U+FFFD, and quotes,
    // backslashes and control characters are escaped.
    const WindowStateMap written{
        {"main", full_state},
        {"chart-\xff", full_state},
        {"q\"\\\n\x01", full_state},
    };
    const auto read = read_window_states(write_window_states(written));
    EXPECT_EQ(read, (WindowStateMap{{"main", full_state},
                                    {"chart-\xef\xbf\xbd", full_state},
                                    {"q\"\\\n\x01", full_state}}));
}

TEST(WindowStateCorners, FirstMonitorHoldingACornerWins) {
    const Rect primary{0, 0, 1920, 1080};
    const Rect second{3000, 2000, 1000, 1000};   // apart from the primary, below and right
    const Rect left_of_primary{-1280, -200, 1280, 1024};
    struct Case {
        const char* name;
        WindowState state;
        std::vector<Rect> monitors;
        std::optional<Point> expected;
    };
    auto at = [](int x, int y, bool maximized = false, int px = 0, int py = 0) {
        WindowState s;
        s.width = 1000;
        s.height = 1000;
        s.x = x;
        s.y = y;
        s.prev_x = px;
        s.prev_y = py;
        s.maximized = maximized;
        return s;
    };
    const std::vector<Rect> both{primary, second};
    const Case cases[] = {
        {"top-left on the second", at(3500, 2500), both, Point{3500, 2500}},
        {"top-right on the second", at(2500, 2500), both, Point{2500, 2500}},
        {"bottom-left on the second", at(3500, 1500), both, Point{3500, 1500}},
        {"bottom-right on the second", at(2500, 1500), both, Point{2500, 1500}},
        {"no corner on any monitor", at(5000, 5000), both, std::nullopt},
        {"right and bottom edges belong to no monitor", at(4000, 3000), both, std::nullopt},
        {"a monitor at negative coordinates", at(-1000, 0), {primary, left_of_primary},
         Point{-1000, 0}},
        {"no monitors at all", at(0, 0), {}, std::nullopt},
        {"maximised: the normal position decides", at(0, 0, true, 3500, 2500), {second},
         Point{3500, 2500}},
        {"maximised off every monitor", at(3500, 2500, true, 9000, 9000), {second}, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(restore_position(c.state, c.monitors), c.expected);
    }
    // Corners far out do not overflow.
    WindowState huge;
    huge.width = huge.height = 4294967295u;
    huge.x = huge.y = 2147483647;
    EXPECT_EQ(restore_position(huge, both), std::nullopt);
    // An unknown position is no position, however far the window's size reaches.
    huge.x = huge.y = unknown_position;
    huge.width = huge.height = 2147483648u + 100;
    EXPECT_EQ(restore_position(huge, both), std::nullopt);
    huge.maximized = true;
    huge.prev_x = huge.prev_y = unknown_position;
    huge.x = huge.y = 100;
    EXPECT_EQ(restore_position(huge, both), std::nullopt);
}

// --- The store on the test shell -------------------------------------------------------------

class WindowStateStoreTest : public ::testing::Test {
protected:
    WindowStateStoreTest() {
        auto facts = *shell.platform().facts();
        facts.config_dir = config_dir;
        shell.set_facts(facts);
    }
    std::shared_ptr<WindowStateStore> load(std::optional<std::string> file) {
        if (file) shell.set_file(state_path, *file);
        auto store = WindowStateStore::load(shell, config_dir);
        store->install();
        return store;
    }
    void build(const std::string& label) {
        shell::WindowOptions options;
        options.label = label;
        options.start_url = "https://terminal.example/";
        options.inner_size = {1280, 800};
        ASSERT_TRUE(shell.windows().build(options));
    }
    std::vector<std::string> log_after_build() {
        auto log = shell.log();
        auto it = std::find_if(log.rbegin(), log.rend(),
                               [](const std::string& e) { return e.starts_with("build "); });
        return {it.base(), log.end()};
    }
    testing::TestShell shell;
};

TEST_F(WindowStateStoreTest, MaximisedEntryRestoredInOrderAtItsNormalPosition) {
    shell.set_monitors({{0, 0, 1920, 1080}, {1920, 0, 1920, 1080}});
    const std::string file =
        R"({"main":{"width":1000,"height":700,"x":1920,"y":0,"prev_x":2100,"prev_y":150,)"
        R"("maximized":true,"visible":true,"decorated":true,"fullscreen":false}})";
    auto store = load(file);
    build("main");
    EXPECT_EQ(log_after_build(), (std::vector<std::string>{
                                     "decorated main on", "move main 2100 150", "resize main 1000x700",
                                     "maximize main", "fullscreen main off", "show main", "focus main"}));
    // The shell answered the move and resize with events; the restore lock kept them out.
    EXPECT_EQ(store->snapshot().at("main"), read_window_states(file)->at("main"));
}

TEST_F(WindowStateStoreTest, RestoreEdgeCases) {
    // Off every monitor: the system's placement, the saved size. Remembered hidden: not
    // shown again by the store (the shell created it shown). A failing step ends the restore.
    const std::string file =
        R"({"chart-1":[900,650,5000,5000,0,0,false,false,true,false],)"
        R"("chart-2":[900,650,10,10,0,0,false,true,false,true]})";
    auto store = load(file);
    build("chart-1");
    EXPECT_EQ(log_after_build(), (std::vector<std::string>{"decorated chart-1 on", "resize chart-1 900x650",
                                                           "fullscreen chart-1 off"}));
    shell.fail_fullscreen("no fullscreen here");
    build("chart-2");
    EXPECT_EQ(log_after_build(), (std::vector<std::string>{"decorated chart-2 off", "move chart-2 10 10",
                                                           "resize chart-2 900x650"}));
    // No entry: the live window becomes the entry, and the window is shown and focused.
    shell.fail_fullscreen(std::nullopt);
    build("chart-3");
    EXPECT_EQ(log_after_build(), (std::vector<std::string>{"show chart-3", "focus chart-3"}));
    WindowState live;
    live.width = 1280;
    live.height = 800;
    EXPECT_EQ(store->snapshot().at("chart-3"), live);
}

TEST_F(WindowStateStoreTest, EventsChangeOnlyTheMap) {
    auto store = load(std::nullopt);
    build("main");
    const auto after_build = shell.file_system().files;

    shell.user_moves("main", {100, 50});
    shell.user_moves("main", {300, 200});
    shell.user_resizes("main", {1100, 700});
    WindowState s = store->snapshot().at("main");
    EXPECT_EQ((std::tuple{s.x, s.y, s.prev_x, s.prev_y, s.width, s.height}),
              (std::tuple{300, 200, 100, 50, 1100u, 700u}));

    // Maximised: a move is still recorded (prev keeps the normal position), a resize is not.
    shell.set_window_flags("main", true, false);
    shell.user_moves("main", {-1, -1});
    shell.user_moves("main", {0, 0});   // the frame changes too: a second move, still maximised
    shell.user_resizes("main", {1920, 1050});
    s = store->snapshot().at("main");
    EXPECT_EQ((std::tuple{s.x, s.y, s.prev_x, s.prev_y, s.width, s.height}),
              (std::tuple{0, 0, 300, 200, 1100u, 700u}));

    // Minimised: neither.
    shell.set_window_flags("main", false, false);
    shell.set_window_state("main", true, true, false);
    shell.user_moves("main", {-32000, -32000});
    shell.user_resizes("main", {160, 28});
    EXPECT_EQ(store->snapshot().at("main"), s);

    // A failed query counts as neither maximised nor minimised... and gives nothing to record.
    shell.set_window_state("main", true, false, true);
    shell.fail_placement("main", "gone");
    shell.user_moves("main", {5, 5});
    EXPECT_EQ(store->snapshot().at("main"), s);
    shell.fail_placement("main", std::nullopt);

    // Close requested: the entry from the live window (not maximised: size and position, of
    // a hidden window where it was when hidden).
    shell.user_moves("main", {300, 200});
    shell.user_resizes("main", {1000, 650});
    ASSERT_TRUE(shell.windows().hide("main"));
    shell.user_closes("main");
    s = store->snapshot().at("main");
    EXPECT_EQ((std::tuple{s.x, s.y, s.width, s.height, s.visible}),
              (std::tuple{300, 200, 1000u, 650u, false}));
    EXPECT_EQ(shell.file_system().files, after_build);   // nothing written
}

TEST_F(WindowStateStoreTest, FullscreenKeepsTheNormalPlacement) {
    auto store = load(std::nullopt);
    build("main");
    shell.user_moves("main", {200, 100});
    shell.set_window_flags("main", false, true);
    shell.user_moves("main", {0, 0});
    shell.user_resizes("main", {1920, 1080});
    ASSERT_TRUE(store->save());
    auto saved = read_window_states(shell.file_system().files.at(state_path));
    ASSERT_TRUE(saved);
    WindowState s = saved->at("main");
    EXPECT_EQ((std::tuple{s.x, s.y, s.width, s.height, s.fullscreen}),
              (std::tuple{200, 100, 1280u, 800u, true}));
}

TEST_F(WindowStateStoreTest, WithoutPositionsTheSavedOnesStay) {
    // A Wayland session: the shell reports no position (0,0) and the compositor places windows.
    // Size, maximised, fullscreen and visibility round-trip; the positions an X11 session
    // saved stay as they were, a new entry gets none, and nothing is moved.
    shell.set_positions_known(false);
    const std::string file =
        R"({"main":{"width":1000,"height":700,"x":300,"y":200,"prev_x":120,"prev_y":90,)"
        R"("maximized":false,"visible":true,"decorated":true,"fullscreen":false}})";
    auto store = load(file);
    build("main");
    EXPECT_EQ(log_after_build(), (std::vector<std::string>{"decorated main on", "resize main 1000x700",
                                                           "fullscreen main off", "show main",
                                                           "focus main"}));
    build("chart-1");
    shell.user_moves("main", {0, 0});
    shell.user_resizes("main", {1100, 750});
    shell.set_window_flags("main", true, false);   // then maximised
    shell.user_resizes("main", {1920, 1080});
    shell.user_moves("chart-1", {0, 0});
    ASSERT_TRUE(store->save());
    auto saved = read_window_states(shell.file_system().files.at(state_path));
    ASSERT_TRUE(saved);
    const WindowState& m = saved->at("main");
    EXPECT_EQ((std::tuple{m.x, m.y, m.prev_x, m.prev_y, m.width, m.height, m.maximized}),
              (std::tuple{300, 200, 120, 90, 1100u, 750u, true}));
    const WindowState& c = saved->at("chart-1");
    constexpr std::int32_t none = unknown_position;
    EXPECT_EQ((std::tuple{c.x, c.y, c.prev_x, c.prev_y, c.width, c.height}),
              (std::tuple{none, none, none, none, 1280u, 800u}));
}

// A window first seen without positions must not go to the corner of a later X11 session: its
// entry carries unknown_position, which that session (an older version too) gives to the window
// manager to place, and which a position the window really had replaces.
TEST(WindowStateUnknownPosition, AcrossSessionKinds) {
    constexpr std::int32_t none = unknown_position;
    using Positions = std::tuple<std::int32_t, std::int32_t, std::int32_t, std::int32_t>;
    auto file = [](std::string_view positions, bool maximized) {
        return R"({"main":{"width":1000,"height":700,)" + std::string(positions) +
               R"(,"maximized":)" + (maximized ? "true" : "false") +
               R"(,"visible":true,"decorated":true,"fullscreen":false}})";
    };
    const std::string never_placed = file(
        R"("x":-2147483648,"y":-2147483648,"prev_x":-2147483648,"prev_y":-2147483648)", false);
    struct Case {
        const char* name;
        bool positions_known;
        std::optional<std::string> file;
        std::function<void(testing::TestShell&)> after_build;
        Positions saved;
    };
    const Case cases[] = {
        {"a new entry without positions", false, std::nullopt,
         [](testing::TestShell& shell) { shell.user_moves("main", {0, 0}); },
         {none, none, none, none}},
        {"a new entry whose restore failed, without positions", false, std::nullopt, {},
         {none, none, none, none}},
        {"an unknown position under X11: placed by the window manager, then moved", true,
         never_placed,
         [](testing::TestShell& shell) {
             shell.user_moves("main", {410, 257});   // the window manager's placement
             shell.user_moves("main", {600, 300});
         },
         {600, 300, 410, 257}},
        {"an unknown position under X11, never moved: where it was placed", true, never_placed,
         [](testing::TestShell& shell) { shell.user_moves("main", {410, 257}); },
         {410, 257, none, none}},
        {"an unknown normal position of a maximised window under X11", true,
         file(R"("x":0,"y":0,"prev_x":-2147483648,"prev_y":-2147483648)", true),
         [](testing::TestShell& shell) { shell.user_moves("main", {0, 0}); },
         {0, 0, none, none}},
        {"X11 positions under Wayland", false,
         file(R"("x":300,"y":200,"prev_x":120,"prev_y":90)", true),
         [](testing::TestShell& shell) {
             shell.set_window_flags("main", false, false);
             shell.user_moves("main", {0, 0});
         },
         {300, 200, 120, 90}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testing::TestShell shell;
        auto facts = *shell.platform().facts();
        facts.config_dir = config_dir;
        shell.set_facts(facts);
        shell.set_monitors({{0, 0, 1920, 1080}});
        shell.set_positions_known(c.positions_known);
        if (c.file) shell.set_file(state_path, *c.file);
        auto store = WindowStateStore::load(shell, config_dir);
        store->install();
        if (!c.after_build) shell.fail_placement("main", "not yet mapped");
        shell::WindowOptions options;
        options.label = "main";
        options.start_url = "https://terminal.example/";
        options.inner_size = {1280, 800};
        ASSERT_TRUE(shell.windows().build(options));
        shell.fail_placement("main", std::nullopt);
        const auto log = shell.log();
        EXPECT_FALSE(std::any_of(log.begin(), log.end(),
                                 [](const std::string& e) { return e.starts_with("move "); }));
        if (c.after_build) c.after_build(shell);

        ASSERT_TRUE(store->save());
        const std::string text = shell.file_system().files.at(state_path);
        auto saved = read_window_states(text);
        ASSERT_TRUE(saved);
        const WindowState& m = saved->at("main");
        EXPECT_EQ((Positions{m.x, m.y, m.prev_x, m.prev_y}), c.saved);
        if (std::get<0>(c.saved) == none) {
            EXPECT_NE(text.find(R"("x": -2147483648,)"), std::string::npos) << text;
        }
        // The next X11 session moves the window only where a real position was saved.
        EXPECT_EQ(restore_position(m, {{0, 0, 1920, 1080}}).has_value(),
                  (m.maximized ? m.prev_x : m.x) != none);
    }
}

TEST_F(WindowStateStoreTest, SavingAtTheLoopsEnd) {
    // A corrupt file is ignored as a whole and replaced at the next exit; entries of windows
    // that are gone are written again.
    auto store = load("{\"main\": [1, 2, 3]}");
    EXPECT_TRUE(store->snapshot().empty());
    EXPECT_EQ(shell.file_system().files.at(state_path), "{\"main\": [1, 2, 3]}");

    std::thread loop([&] {
        (void)shell.run([&]() -> Expected<void> {
            build("main");
            build("chart-1");
            return {};
        });
    });
    // Once setup is done, both windows exist and their created hooks have run.
    ASSERT_TRUE(shell.wait_until([&] {
        const auto log = shell.log();
        return std::find(log.begin(), log.end(), "setup done") != log.end();
    }));
    shell.user_moves("chart-1", {40, 30});
    shell.user_closes("chart-1");
    shell.user_moves("main", {250, 120});
    ASSERT_TRUE(shell.windows().hide("main"));   // from the tray, say
    shell.exit(0);
    loop.join();

    const auto fs = shell.file_system();
    EXPECT_TRUE(fs.folders.contains(config_dir));
    auto saved = read_window_states(fs.files.at(state_path));
    ASSERT_TRUE(saved);
    EXPECT_EQ(saved->size(), 2u);
    EXPECT_EQ(saved->at("chart-1").x, 40);
    EXPECT_FALSE(saved->at("main").visible);
    EXPECT_EQ((std::pair{saved->at("main").x, saved->at("main").y}), (std::pair{250, 120}))
        << "where it was when hidden";
    EXPECT_EQ(fs.files.at(state_path), write_window_states(*saved));
}

// The release before a restart (an installed update) hides every window, but the state saved
// on the way out is the user's: where the windows were, and shown. Saving what the release
// left put the new version's window in the top-left corner.
TEST_F(WindowStateStoreTest, TheReleaseBeforeARestartKeepsThePlacement) {
    auto store = load(std::nullopt);
    std::thread loop([&] {
        (void)shell.run([&]() -> Expected<void> {
            build("main");
            return {};
        });
    });
    ASSERT_TRUE(shell.wait_until([&] {
        const auto log = shell.log();
        return std::find(log.begin(), log.end(), "setup done") != log.end();
    }));
    shell.user_moves("main", {320, 207});
    shell.release();
    shell.exit(0);
    loop.join();

    auto saved = read_window_states(shell.file_system().files.at(state_path));
    ASSERT_TRUE(saved);
    const WindowState& main = saved->at("main");
    EXPECT_TRUE(main.visible);
    EXPECT_EQ((std::pair{main.x, main.y}), (std::pair{320, 207}));
}

TEST_F(WindowStateStoreTest, AFileAboveTheLimitIsNotRead) {
    // Valid JSON padded with spaces: read at the limit, ignored one byte above it.
    const std::string file = R"({"main":)" + entry(full_fields) + "}";
    std::string padded = file + std::string(window_state_max_bytes - file.size(), ' ');
    EXPECT_EQ(load(padded)->snapshot(), (WindowStateMap{{"main", full_state}}));
    padded += ' ';
    EXPECT_TRUE(load(padded)->snapshot().empty());
}

TEST_F(WindowStateStoreTest, FailedSavesLeaveTheOldFile) {
    const std::string old = R"({"main":[1,1,0,0,0,0,false,true,true,false]})";
    auto store = load(old);
    build("main");
    // A window whose state cannot be read ends the saving before anything is written.
    shell.fail_placement("main", "query failed");
    EXPECT_FALSE(store->save());
    shell.fail_placement("main", std::nullopt);
    // The files refuse (read-only folder, full disk): an error, the old file as it was.
    shell.fail_files("No space left on device");
    EXPECT_EQ(store->save(), fail("No space left on device"));
    EXPECT_EQ(shell.file_system().files.at(state_path), old);
}

}  // namespace
}  // namespace corvane::desktop
