// The window-state store: remembers each window's size, position, maximised and fullscreen
// state, visibility and frame by the window's label, and gives a window created with the same
// label in a later run its remembered state. The memory is one JSON file in the program's
// configuration folder, read once when the store is made and written once, by the exit hook,
// when the event loop ends the ordinary way.
//
// The file's form (".window-state.json"): one object whose members are window labels, each a
// state object with the ten fields of WindowState in their order, indented by two spaces per
// level, name and value separated by ": ", no line feed after the last brace, "{}" when empty.
// Reading is strict: a state may also be an array of the ten values in field order; unknown
// members of a state object are ignored; a missing or repeated field, a wrong type or anything
// after the closing brace makes the whole file unusable (the store then starts empty and the
// file is replaced at the next exit). The reading takes time in proportion to the file's size,
// and only a regular file of at most window_state_max_bytes is read: a FIFO, a device or an
// oversized file there leaves the store empty too. A file that cannot be used is said on a
// debug line (G_MESSAGES_DEBUG=corvane); nothing else reports it. Saving goes through Files::replace, so a failed save —
// a full disk, a read-only folder, the process killed midway — leaves the previous file whole.
//
// Threads: the window hook runs where the shell announces a new window (the event-loop thread
// for the GTK shell), the event observer and the exit hook on the event-loop thread. The map
// has one lock, held for one hook call at a time; the restore lock is taken before it and held
// while a window is being restored, and the move and resize observers skip their update while
// it is held, so the system's echo of the restoring does not overwrite the entry.
#pragma once

#include "base/error.h"
#include "shell/shell.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace corvane::desktop {

inline constexpr std::string_view window_state_file_name = ".window-state.json";
// A file larger than this is not read (the store starts empty). A window's entry takes about
// 230 bytes and a run numbers its chart windows from 1 again, so a real file is a few
// kilobytes; this leaves room for some 140,000 windows.
inline constexpr std::size_t window_state_max_bytes = std::size_t{32} << 20;

// The value of x, y, prev_x and prev_y in an entry whose window has never been seen where
// positions are known (first seen in a Wayland session). No window can be there, so the corner
// rule gives no position for it and the system places the window: also in older versions, which
// know nothing of this value but read it as an ordinary position off every monitor.
inline constexpr std::int32_t unknown_position = std::numeric_limits<std::int32_t>::min();

struct WindowState {
    std::uint32_t width = 0;    // inner size, physical pixels
    std::uint32_t height = 0;
    std::int32_t x = 0;         // outer (frame) position, physical screen pixels
    std::int32_t y = 0;
    std::int32_t prev_x = 0;    // the position before the last move: the normal position while
    std::int32_t prev_y = 0;    // the window is maximised
    bool maximized = false;
    bool visible = true;
    bool decorated = true;
    bool fullscreen = false;

    // The empty entry counts as no remembered state.
    bool empty() const { return *this == WindowState{}; }
    friend bool operator==(const WindowState&, const WindowState&) = default;
};

using WindowStateMap = std::map<std::string, WindowState, std::less<>>;

// The file's content as a map, or nothing when the file is unusable.
[[nodiscard]] std::optional<WindowStateMap> read_window_states(std::string_view text);
// The map in the file's exact form.
[[nodiscard]] std::string write_window_states(const WindowStateMap& states);

// Where the system tells no positions (a Wayland session: placement's position_known is false)
// the store records and restores the rest (size, maximised, fullscreen, visibility, frame),
// never moves a window and never writes a position: each entry keeps the x, y, prev_x and prev_y
// an X11 session saved, a new entry gets unknown_position in all four, and the corner rule below
// applies only where positions exist.
//
// Where a remembered window goes back to: the position of its normal placement (prev_x, prev_y
// when it was maximised, else x, y) when one of the four corners of that rectangle lies on a
// monitor (left and top edges inclusive), tried monitor by monitor in the given order; nothing
// when no corner is on any monitor or the position is unknown_position, so the system places the
// window.
[[nodiscard]] std::optional<shell::Point> restore_position(const WindowState& state,
                                                           const std::vector<shell::Rect>& monitors);

class WindowStateStore : public std::enable_shared_from_this<WindowStateStore> {
public:
    // Reads the file in `config_dir` (the start-up load); any failure gives an empty map.
    static std::shared_ptr<WindowStateStore> load(shell::Shell& shell, std::string config_dir);

    // Installs the store's hooks on the shell: the window hook for every new window and the
    // exit hook that saves. The shell keeps the store alive through them.
    void install();

    // The window hook: restores the window's remembered state, makes sure the map has an entry
    // for it and starts observing its events.
    void window_created(const std::string& label);
    // The window's observer.
    void window_event(const std::string& label, shell::WindowEvent event);
    // Restores one window's remembered state (under the restore lock and the map's lock); the
    // first step that fails ends it with that error.
    Expected<void> restore(const std::string& label);
    // The exit hook: brings every open window's entry up to date and writes the file.
    Expected<void> save();

    WindowStateMap snapshot() const;
    const std::string& file_path() const { return path_; }

    WindowStateStore(shell::Shell& shell, std::string config_dir, WindowStateMap states);

private:
    // The map's lock held.
    Expected<void> update_from_window(const std::string& label, WindowState& entry);

    shell::Shell& shell_;
    std::string dir_;
    std::string path_;
    std::mutex restore_lock_;
    std::atomic<bool> restoring_{false};   // true while restore_lock_ is held
    mutable std::mutex map_lock_;
    WindowStateMap states_;
    // Per label, whether the window was maximised at its last recorded move (map's lock).
    std::map<std::string, bool, std::less<>> moved_maximized_;
};

}  // namespace corvane::desktop
