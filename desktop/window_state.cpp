// The window-state store (see window_state.h).
#include "desktop/window_state.h"

#include "base/debug_log.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <cstdint>
#include <limits>
#include <optional>
#include <utility>

namespace corvane::desktop {

namespace {

using nlohmann::json;

constexpr std::array<std::string_view, 10> field_names = {
    "width", "height", "x", "y", "prev_x", "prev_y", "maximized", "visible", "decorated",
    "fullscreen"};

std::optional<std::uint32_t> as_u32(const json& v) {
    if (v.is_number_unsigned()) {
        auto n = v.get<std::uint64_t>();
        if (n <= std::numeric_limits<std::uint32_t>::max()) return static_cast<std::uint32_t>(n);
        return std::nullopt;
    }
    if (v.is_number_integer()) {   // a signed literal such as -0
        auto n = v.get<std::int64_t>();
        if (n >= 0 && n <= std::numeric_limits<std::uint32_t>::max())
            return static_cast<std::uint32_t>(n);
    }
    return std::nullopt;   // floats, other types, out of range
}

std::optional<std::int32_t> as_i32(const json& v) {
    if (v.is_number_unsigned()) {
        auto n = v.get<std::uint64_t>();
        if (n <= static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max()))
            return static_cast<std::int32_t>(n);
        return std::nullopt;
    }
    if (v.is_number_integer()) {
        auto n = v.get<std::int64_t>();
        if (n >= std::numeric_limits<std::int32_t>::min() &&
            n <= std::numeric_limits<std::int32_t>::max())
            return static_cast<std::int32_t>(n);
    }
    return std::nullopt;
}

std::optional<bool> as_bool(const json& v) {
    if (v.is_boolean()) return v.get<bool>();
    return std::nullopt;
}

// The ten values in field order, from an object's members or an array's elements.
std::optional<WindowState> state_from(const std::array<const json*, 10>& v) {
    WindowState s;
    auto width = as_u32(*v[0]), height = as_u32(*v[1]);
    auto x = as_i32(*v[2]), y = as_i32(*v[3]), prev_x = as_i32(*v[4]), prev_y = as_i32(*v[5]);
    auto maximized = as_bool(*v[6]), visible = as_bool(*v[7]), decorated = as_bool(*v[8]),
         fullscreen = as_bool(*v[9]);
    if (!width || !height || !x || !y || !prev_x || !prev_y || !maximized || !visible ||
        !decorated || !fullscreen)
        return std::nullopt;
    s.width = *width;
    s.height = *height;
    s.x = *x;
    s.y = *y;
    s.prev_x = *prev_x;
    s.prev_y = *prev_y;
    s.maximized = *maximized;
    s.visible = *visible;
    s.decorated = *decorated;
    s.fullscreen = *fullscreen;
    return s;
}

// Reads the file as the parser goes through it, without building the document: every member
// name is seen as it comes, so a repeated field is caught (the library's document keeps only
// the last of repeated members), and nothing is walked twice, so the time is linear in the
// file's size. Values of unknown members are skipped, however deep; only a depth is counted.
class StateReader {
public:
    using string_t = json::string_t;

    std::optional<WindowStateMap> take() { return std::move(states_); }

    bool null() { return value(nullptr); }
    bool boolean(bool v) { return value(v); }
    bool number_integer(json::number_integer_t v) { return value(v); }
    bool number_unsigned(json::number_unsigned_t v) { return value(v); }
    bool number_float(json::number_float_t v, const string_t&) { return value(v); }
    bool string(string_t& v) { return value(std::move(v)); }
    bool binary(json::binary_t&) { return false; }   // not part of JSON text

    bool start_object(std::size_t) {
        if (skipping_) return ++skipping_, true;
        switch (depth_) {
        case 0:   // the file: labels
            states_.emplace();
            depth_ = 1;
            return true;
        case 1:   // a state as an object
            begin_state(false);
            return true;
        default:  // an unknown member's value, or a field that is not a scalar
            if (!in_array_ && pending_ == unknown) return ++skipping_, true;
            return false;
        }
    }
    bool start_array(std::size_t) {
        if (skipping_) return ++skipping_, true;
        switch (depth_) {
        case 0: return false;   // the file must be an object
        case 1: begin_state(true); return true;
        default:
            if (!in_array_ && pending_ == unknown) return ++skipping_, true;
            return false;
        }
    }
    bool key(string_t& name) {
        if (skipping_) return true;
        if (depth_ == 1) {
            label_ = std::move(name);
            return true;
        }
        pending_ = unknown;
        for (std::size_t i = 0; i < field_names.size(); ++i)
            if (field_names[i] == name) {
                if (values_[i]) return false;   // a repeated field
                pending_ = i;
            }
        return true;
    }
    bool end_object() {
        if (skipping_) return --skipping_, true;
        if (depth_ == 1) return depth_ = 0, true;
        return end_state();
    }
    bool end_array() {
        if (skipping_) return --skipping_, true;
        return end_state();
    }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) {
        return false;
    }

private:
    static constexpr std::size_t unknown = field_names.size();

    void begin_state(bool array) {
        depth_ = 2;
        in_array_ = array;
        count_ = 0;
        pending_ = unknown;
        values_ = {};
    }
    template <class V>
    bool value(V&& v) {
        if (skipping_) return true;
        if (depth_ < 2) return false;   // a label's value must be a state; the file an object
        if (in_array_) {
            if (count_ >= values_.size()) return false;   // more than ten values
            values_[count_++].emplace(std::forward<V>(v));
        } else if (pending_ != unknown) {
            values_[pending_].emplace(std::forward<V>(v));
            pending_ = unknown;
        }
        return true;
    }
    bool end_state() {
        depth_ = 1;
        std::array<const json*, 10> values{};
        for (std::size_t i = 0; i < values.size(); ++i) {
            if (!values_[i]) return false;   // a missing field, or fewer than ten values
            values[i] = &*values_[i];
        }
        auto state = state_from(values);
        if (!state) return false;
        states_->insert_or_assign(std::move(label_), *state);   // a repeated label: the last
        return true;
    }

    std::optional<WindowStateMap> states_;   // set at the file's opening brace
    int depth_ = 0;          // 0: before the file, 1: among the labels, 2: in a state
    std::size_t skipping_ = 0;   // nesting inside an unknown member's value
    bool in_array_ = false;  // the state being read is in the array form
    std::size_t count_ = 0;  // values of the array form so far
    std::size_t pending_ = unknown;   // the field whose value comes next
    std::string label_;
    std::array<std::optional<json>, 10> values_;
};

void forget_position(WindowState& s) {
    s.x = s.y = s.prev_x = s.prev_y = unknown_position;
}

// Half-open containment: left and top edges belong to the monitor, right and bottom do not.
bool contains(const shell::Rect& m, std::int64_t x, std::int64_t y) {
    return m.x <= x && x < std::int64_t{m.x} + m.width && m.y <= y &&
           y < std::int64_t{m.y} + m.height;
}

}  // namespace

std::optional<WindowStateMap> read_window_states(std::string_view text) {
    // Strict: invalid UTF-8, comments and anything after the closing brace fail the parse.
    StateReader reader;
    if (!json::sax_parse(text.begin(), text.end(), &reader, json::input_format_t::json,
                         /*strict=*/true))
        return std::nullopt;
    return reader.take();
}

std::string write_window_states(const WindowStateMap& states) {
    using ordered_json = nlohmann::ordered_json;
    // The map's labels are unique and sorted, and the fields come in their order: each member is
    // appended, not looked up (an ordered object's own insertion searches its members one by one).
    ordered_json file = ordered_json::object();
    auto& labels = file.get_ref<ordered_json::object_t&>();
    labels.reserve(states.size());
    for (const auto& [label, s] : states) {
        std::array<ordered_json, field_names.size()> values{
            s.width,  s.height,    s.x,       s.y,         s.prev_x,
            s.prev_y, s.maximized, s.visible, s.decorated, s.fullscreen};
        ordered_json entry = ordered_json::object();
        auto& fields = entry.get_ref<ordered_json::object_t&>();
        fields.reserve(values.size());
        for (std::size_t i = 0; i < values.size(); ++i)
            fields.emplace_back(field_names[i], std::move(values[i]));
        labels.emplace_back(label, std::move(entry));
    }
    // A label that is not UTF-8 is written with U+FFFD for its bad bytes.
    return file.dump(2, ' ', false, ordered_json::error_handler_t::replace);
}

std::optional<shell::Point> restore_position(const WindowState& state,
                                             const std::vector<shell::Rect>& monitors) {
    const std::int64_t left = state.maximized ? state.prev_x : state.x;
    const std::int64_t top = state.maximized ? state.prev_y : state.y;
    if (left == unknown_position || top == unknown_position) return std::nullopt;
    const std::int64_t right = left + state.width;
    const std::int64_t bottom = top + state.height;
    const std::array<std::pair<std::int64_t, std::int64_t>, 4> corners = {
        {{left, top}, {right, top}, {left, bottom}, {right, bottom}}};
    for (const shell::Rect& monitor : monitors)
        for (auto [cx, cy] : corners)
            if (contains(monitor, cx, cy))
                return shell::Point{static_cast<int>(left), static_cast<int>(top)};
    return std::nullopt;
}

// --- The store --------------------------------------------------------------------------------

WindowStateStore::WindowStateStore(shell::Shell& shell, std::string config_dir,
                                   WindowStateMap states)
    : shell_(shell),
      dir_(std::move(config_dir)),
      path_(dir_ + "/" + std::string(window_state_file_name)),
      states_(std::move(states)) {}

std::shared_ptr<WindowStateStore> WindowStateStore::load(shell::Shell& shell, std::string config_dir) {
    WindowStateMap states;
    if (!config_dir.empty()) {
        const std::string path = config_dir + "/" + std::string(window_state_file_name);
        auto text = shell.files().read(path, window_state_max_bytes);
        std::optional<WindowStateMap> read;
        if (text) read = read_window_states(*text);
        if (read)
            states = std::move(*read);
        else if (debug_log::enabled())
            debug_log::line("window state not used: " +
                            (text ? path + ": not a window-state file" : text.error().message));
    }
    return std::make_shared<WindowStateStore>(shell, std::move(config_dir), std::move(states));
}

void WindowStateStore::install() {
    std::shared_ptr<WindowStateStore> self = shared_from_this();
    shell_.windows().set_created_hook([self](const std::string& label) { self->window_created(label); });
    shell_.set_exit_hook([self] { (void)self->save(); });
}

void WindowStateStore::window_created(const std::string& label) {
    (void)restore(label);   // a failed restore leaves the window as the shell made it
    {
        std::lock_guard lock(map_lock_);
        states_.try_emplace(label);
    }
    std::weak_ptr<WindowStateStore> weak = weak_from_this();
    (void)shell_.windows().watch_events(label, [weak, label](shell::WindowEvent event) {
        if (auto self = weak.lock()) self->window_event(label, event);
    });
}

Expected<void> WindowStateStore::restore(const std::string& label) {
    std::lock_guard restoring(restore_lock_);
    restoring_ = true;
    struct Clear {
        std::atomic<bool>& flag;
        ~Clear() { flag = false; }
    } clear{restoring_};
    std::lock_guard lock(map_lock_);
    shell::Windows& windows = shell_.windows();

    auto live = windows.placement(label);
    if (!live) return std::unexpected(live.error());
    auto it = states_.find(label);
    if (it != states_.end() && !it->second.empty()) {
        const WindowState& s = it->second;
        moved_maximized_[label] = s.maximized;
        if (auto ok = windows.set_decorated(label, s.decorated); !ok) return ok;
        // Where the system keeps positions to itself (Wayland) the compositor places the window;
        // the saved position stays in the entry for a session that has them.
        if (live->position_known)
            if (auto at = restore_position(s, windows.monitors()))
                if (auto ok = windows.move(label, *at); !ok) return ok;
        if (auto ok = windows.resize(label, {static_cast<int>(s.width), static_cast<int>(s.height)});
            !ok)
            return ok;
        if (s.maximized)
            if (auto ok = windows.maximize(label); !ok) return ok;
        if (auto ok = windows.set_fullscreen(label, s.fullscreen); !ok) return ok;
        // A window remembered hidden is not hidden: it stays as created, shown.
        if (s.visible) {
            if (auto ok = windows.show(label); !ok) return ok;
            if (auto ok = windows.focus(label); !ok) return ok;
        }
        return {};
    }

    // Nothing remembered: the live window becomes the entry (with no position where the system
    // tells none: a 0,0 written here would put the window in the corner in an X11 session).
    WindowState s;
    s.width = static_cast<std::uint32_t>(std::max(0, live->inner_size.width));
    s.height = static_cast<std::uint32_t>(std::max(0, live->inner_size.height));
    if (live->position_known) {
        s.x = live->outer_position.x;
        s.y = live->outer_position.y;
    } else {
        forget_position(s);
    }
    s.maximized = live->maximized;
    s.visible = live->visible;
    s.decorated = live->decorated;
    s.fullscreen = live->fullscreen;
    states_.insert_or_assign(label, s);
    if (auto ok = windows.show(label); !ok) return ok;
    return windows.focus(label);
}

void WindowStateStore::window_event(const std::string& label, shell::WindowEvent event) {
    using shell::WindowEvent;
    if (event == WindowEvent::moved || event == WindowEvent::resized) {
        // The system's answer to a restore in progress is not the user's doing.
        if (restoring_) return;
        auto live = shell_.windows().placement(label);
        if (!live) return;
        // While fullscreen the window covers the monitor; like a maximised one, its normal
        // placement is the one to keep (see the note at update_from_window).
        const bool fullscreen = live->fullscreen;
        std::lock_guard lock(map_lock_);
        auto it = states_.find(label);
        if (it == states_.end()) return;
        WindowState& s = it->second;
        if (event == WindowEvent::moved) {
            if (live->minimized || fullscreen || !live->position_known) return;
            // prev keeps the position the window had before it was maximised: a window manager
            // may move a maximised window more than once (its frame changes too), and those
            // moves must not push the normal position out.
            bool& was_maximized = moved_maximized_[label];
            if (!(live->maximized && was_maximized)) {
                s.prev_x = s.x;
                s.prev_y = s.y;
            }
            was_maximized = live->maximized;
            s.x = live->outer_position.x;
            s.y = live->outer_position.y;
        } else {
            if (live->maximized || live->minimized || fullscreen) return;
            s.width = static_cast<std::uint32_t>(std::max(0, live->inner_size.width));
            s.height = static_cast<std::uint32_t>(std::max(0, live->inner_size.height));
        }
        return;
    }
    if (event == WindowEvent::close_requested) {
        std::lock_guard lock(map_lock_);
        auto it = states_.find(label);
        if (it != states_.end()) (void)update_from_window(label, it->second);
    }
}

Expected<void> WindowStateStore::update_from_window(const std::string& label, WindowState& entry) {
    auto live = shell_.windows().placement(label);
    if (!live) return std::unexpected(live.error());
    // An entry still empty here was never given the window's state (its restore failed before
    // that): without positions it has none to keep.
    if (!live->position_known && entry.empty()) forget_position(entry);
    entry.maximized = live->maximized;
    entry.fullscreen = live->fullscreen;
    entry.decorated = live->decorated;
    entry.visible = live->visible;
    // A maximised, minimised or fullscreen window reports the placement it has for now, not
    // its normal one, which is what the entry keeps. (Fullscreen counts as maximised here:
    // saving a fullscreen window's monitor-sized frame would lose its normal placement for
    // good, and leaving fullscreen in the next run would then fill the screen.)
    if (!live->maximized && !live->minimized && !live->fullscreen) {
        if (live->inner_size.width > 0 && live->inner_size.height > 0) {
            entry.width = static_cast<std::uint32_t>(live->inner_size.width);
            entry.height = static_cast<std::uint32_t>(live->inner_size.height);
        }
        // Without positions (Wayland) the entry keeps those an X11 session saved: the same file
        // serves both kinds of session.
        if (live->position_known) {
            entry.x = live->outer_position.x;
            entry.y = live->outer_position.y;
        }
    }
    return {};
}

Expected<void> WindowStateStore::save() {
    std::string bytes;
    {
        std::lock_guard lock(map_lock_);
        shell::Windows& windows = shell_.windows();
        for (auto& [label, entry] : states_) {
            if (!windows.exists(label)) continue;   // a closed window keeps its last entry
            if (auto ok = update_from_window(label, entry); !ok) return ok;
        }
        bytes = write_window_states(states_);
    }
    if (dir_.empty()) return fail("no configuration folder");
    if (auto ok = shell_.files().make_folder(dir_); !ok) return ok;
    return shell_.files().replace(path_, bytes);
}

WindowStateMap WindowStateStore::snapshot() const {
    std::lock_guard lock(map_lock_);
    return states_;
}

}  // namespace corvane::desktop
