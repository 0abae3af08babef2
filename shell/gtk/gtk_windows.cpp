// The program's web windows on GTK (see gtk_windows.h): the windows' lifecycle (building a
// window with its view, scripts and signals; showing, hiding, focusing, fullscreen; closing and
// forgetting it), the port's operations by label, and the glue to the downloads. A window's
// geometry (its placement, moves and sizes, as the system reports and is asked for them) is in
// gtk_geometry.cpp; what its handlers do for navigations, a web process that ended and a page's
// permission requests is in gtk_navigation.cpp, gtk_recovery.cpp and gtk_permissions.cpp (see
// gtk_window.h).
#include "shell/gtk/gtk_window.h"

#include "shell/gtk/wire.h"

#include <algorithm>
#include <optional>
#include <utility>

namespace corvane::gtk {

namespace {

constexpr shell::Size default_inner_size{1280, 800};
constexpr shell::Size default_min_inner_size{900, 600};

}  // namespace

// --- GtkWindow signals ------------------------------------------------------------------

gboolean GtkWindows::Window::on_delete(GtkWidget*, GdkEvent*, gpointer self) {
    static_cast<Window*>(self)->emit(shell::WindowEvent::close_requested);
    return FALSE;   // the close goes ahead
}

void GtkWindows::Window::on_destroy(GtkWidget*, gpointer self) {
    auto* w = static_cast<Window*>(self);
    w->emit(shell::WindowEvent::destroyed);
    w->owner->forget(w);   // deletes w
}

gboolean GtkWindows::Window::on_focus(GtkWidget*, GdkEvent*, gpointer self) {
    static_cast<Window*>(self)->emit(shell::WindowEvent::focused);
    return FALSE;
}

gboolean GtkWindows::Window::on_bridge_message(WebKitUserContentManager*, JSCValue* message,
                                               WebKitScriptMessageReply* reply, gpointer self) {
    auto* w = static_cast<Window*>(self);
    w->engine->deliver_bridge_call(w->label, message, reply);
    return TRUE;   // answered through the reply, now or later
}

// --- Downloads (gtk_downloads.h) ------------------------------------------------------------

GtkWindows::Window* GtkWindows::window_of(WebKitWebView* view) const {
    for (const auto& [label, w] : windows_)
        if (w->view == view) return w.get();
    return nullptr;
}

void GtkWindows::set_engine(Engine* engine,
                            std::function<void(const std::string&, const std::string&)> notify) {
    downloads_.reset();
    engine_ = engine;
    if (!engine_) return;
    // A download, like an outside opening, spends the window's gesture (see carry_out).
    auto take_gesture = [this](WebKitWebView* view) {
        Window* w = window_of(view);
        if (!w || !w->last_action_gesture || !w->input_since_opening) return false;
        w->input_since_opening = false;
        return true;
    };
    downloads_ = std::make_unique<GtkDownloads>(engine_->context(), std::move(take_gesture),
                                                std::move(notify));
}

GtkWindows::GtkWindows(EventLoop& loop, std::function<void()> on_last_closed)
    : loop_(loop), on_last_closed_(std::move(on_last_closed)),
      pool_(ProcessPool::size_for_this_machine()) {}

GtkWindows::~GtkWindows() {
    downloads_.reset();
}

GtkWindows::Window* GtkWindows::find(std::string_view label) const {
    auto it = windows_.find(label);
    return it == windows_.end() ? nullptr : it->second.get();
}

WebKitWebView* GtkWindows::process_peer(std::size_t slot) const {
    // Any window of the slot will do, as they share one process; one whose process has ended
    // is no peer.
    for (const auto& [label, w] : windows_)
        if (w->process_slot == slot && !w->recover_url) return w->view;
    return nullptr;
}

void GtkWindows::forget(Window* window) {
    auto it = windows_.find(window->label);
    if (it == windows_.end() || it->second.get() != window) return;
    // Keep the record alive until its handlers are disconnected (inside ~Window).
    std::unique_ptr<Window> gone = std::move(it->second);
    windows_.erase(it);
    pool_.leave(gone->process_slot);
    gone.reset();
    if (windows_.empty() && on_last_closed_) on_last_closed_();
}

Expected<void> GtkWindows::build(shell::WindowOptions options) {
    return loop_.call([this, options = std::move(options)]() mutable -> Expected<void> {
        if (!engine_) return fail("the web engine is not available");
        if (find(options.label)) return fail("a window labelled " + options.label + " exists");

        auto w = std::make_unique<Window>();
        w->owner = this;
        w->label = options.label;
        const shell::Size size = options.inner_size.width > 0 && options.inner_size.height > 0
                                     ? options.inner_size : default_inner_size;
        const shell::Size min = options.min_inner_size.width > 0 && options.min_inner_size.height > 0
                                    ? options.min_inner_size : default_min_inner_size;

        // At the start of each document: the invoke function and its relay in every frame
        // (each frame's relay speaks for that frame only), the link guard in top-level
        // documents, then the window's start-up script in top-level documents only, which may
        // rely on the invoke function.
        w->engine = engine_;
        w->content = GObjectPtr<WebKitUserContentManager>::adopt(webkit_user_content_manager_new());
        WebKitUserContentManager* content = w->content.get();
        if (!webkit_user_content_manager_register_script_message_handler_with_reply(
                content, wire::bridge_handler, wire::bridge_world))
            return fail("the bridge cannot be set up");
        if (!webkit_user_content_manager_register_script_message_handler_in_world(
                content, wire::link_handler, wire::bridge_world))
            return fail("the link guard cannot be set up");
        struct Script {
            std::string source;
            WebKitUserContentInjectedFrames frames;
            const char* world;   // nullptr: the page's own world
        };
        const Script scripts[] = {
            {wire::invoke_script(), WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES, nullptr},
            {wire::relay_script(), WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES, wire::bridge_world},
            {wire::link_guard_script(engine_->navigation_policy()),
             WEBKIT_USER_CONTENT_INJECT_TOP_FRAME, wire::bridge_world},
            {options.startup_script, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME, nullptr},
        };
        for (const Script& s : scripts) {
            if (s.source.empty()) continue;
            WebKitUserScript* script =
                s.world ? webkit_user_script_new_for_world(s.source.c_str(), s.frames,
                                                           WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START,
                                                           s.world, nullptr, nullptr)
                        : webkit_user_script_new(s.source.c_str(), s.frames,
                                                 WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START,
                                                 nullptr, nullptr);
            webkit_user_content_manager_add_script(content, script);
            webkit_user_script_unref(script);
        }
        // The pool names the web process: a new view is related to a window of that process
        // whose process runs, or, for a process of its own, to none. The content manager
        // stays the window's own, as its bridge signals carry no view: which manager a call
        // arrives on is what names the calling window.
        w->process_slot = pool_.join([this](std::size_t slot) { return process_peer(slot) != nullptr; });
        WebKitWebView* peer = process_peer(w->process_slot);
        w->view = WEBKIT_WEB_VIEW(
            peer ? g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view", peer,
                                "user-content-manager", content,
                                "settings", engine_->settings(), nullptr)
                 : g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", engine_->context(),
                                "user-content-manager", content,
                                "settings", engine_->settings(), nullptr));

        w->window = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
        gtk_window_set_title(w->window, options.title.c_str());
        // The label as the X window role (WM_WINDOW_ROLE): what the window manager and session
        // tools tell the program's windows apart by.
        gtk_window_set_role(w->window, options.label.c_str());
        // The web view is the window's only content, so the window's content size is the
        // page's inner size.
        gtk_window_set_default_size(w->window, size.width, size.height);
        GdkGeometry geometry{};
        geometry.min_width = min.width;
        geometry.min_height = min.height;
        gtk_window_set_geometry_hints(w->window, nullptr, &geometry, GDK_HINT_MIN_SIZE);
        gtk_container_add(GTK_CONTAINER(w->window), GTK_WIDGET(w->view));
        // The content is shown now, so a window the created hook shows is mapped whole.
        gtk_widget_show(GTK_WIDGET(w->view));

        Window* self = w.get();
        auto& s = w->signals;
        s.push_back(connect(w->window, "delete-event", &Window::on_delete, self));
        s.push_back(connect(w->window, "destroy", &Window::on_destroy, self));
        s.push_back(connect(w->window, "window-state-event", &Window::on_state, self));
        s.push_back(connect(w->window, "configure-event", &Window::on_configure, self));
        s.push_back(connect(w->window, "focus-in-event", &Window::on_focus, self));
        s.push_back(connect(w->window, "unmap-event", &Window::on_unmap, self));
        s.push_back(connect(w->view, "decide-policy", &Window::on_decide_policy, self));
        s.push_back(connect(w->view, "create", &Window::on_create, self));
        s.push_back(connect(w->view, "user-message-received", &Window::on_user_message, self));
        s.push_back(connect(w->view, "load-failed", &Window::on_load_failed, self));
        s.push_back(connect(w->view, "load-changed", &Window::on_load_changed, self));
        s.push_back(connect(w->view, "button-press-event", &Window::on_input, self));
        s.push_back(connect(w->view, "key-press-event", &Window::on_input, self));
        s.push_back(connect(w->view, "web-process-terminated", &Window::on_web_process_terminated,
                            self));
        s.push_back(connect(w->view, "button-press-event", &Window::on_user_input, self));
        s.push_back(connect(w->view, "key-press-event", &Window::on_user_input, self));
        s.push_back(connect(w->window, "focus-in-event", &Window::on_focus_recover, self));
        const std::string bridge_signal =
            std::string("script-message-with-reply-received::") + wire::bridge_handler;
        s.push_back(connect(content, bridge_signal.c_str(), &Window::on_bridge_message, self));
        const std::string link_signal = std::string("script-message-received::") + wire::link_handler;
        s.push_back(connect(content, link_signal.c_str(), &Window::on_link_message, self));
        s.push_back(connect(w->view, "permission-request", &Window::on_permission, self));
        s.push_back(connect(w->view, "query-permission-state", &Window::on_query_permission, self));
        s.push_back(connect(w->view, "show-notification", &Window::on_show_notification, self));
        s.push_back(connect(w->view, "script-dialog", &Window::on_script_dialog, self));

        const std::string start_url = options.start_url;
        w->options = std::move(options);
        windows_.emplace(w->label, std::move(w));

        // Before the first show, so that a placement given here is where the window appears.
        if (auto hook = created_hook_) guarded([&] { hook(self->label); });
        if (find(self->label) != self) return {};   // the hook closed it

        gtk_widget_show_all(GTK_WIDGET(self->window));
        gtk_window_present(self->window);
        webkit_web_view_load_uri(self->view, start_url.c_str());
        return {};
    });
}

bool GtkWindows::exists(std::string_view label) {
    auto found = loop_.call([&]() -> Expected<bool> { return find(label) != nullptr; });
    return found && *found;
}

std::vector<std::string> GtkWindows::labels() {
    auto all = loop_.call([&]() -> Expected<std::vector<std::string>> {
        std::vector<std::string> out;
        for (const auto& [label, w] : windows_) out.push_back(label);
        return out;
    });
    return all ? std::move(*all) : std::vector<std::string>{};
}

Expected<void> GtkWindows::show(std::string_view label) {
    return with_window(label, [&](Window& w) -> Expected<void> {
        GtkWidget* widget = GTK_WIDGET(w.window);
        if (auto at = std::exchange(w.hidden_at, std::nullopt); at && !gtk_widget_get_visible(widget))
            gtk_window_move(w.window, at->x, at->y);
        w.released = false;
        gtk_widget_show(widget);
        return {};
    });
}

Expected<void> GtkWindows::hide(std::string_view label) {
    return with_window(label, [&](Window& w) -> Expected<void> {
        w.hide_keeping_position();
        return {};
    });
}

Expected<void> GtkWindows::unminimize(std::string_view label) {
    return with_window(label, [&](Window& w) -> Expected<void> {
        gtk_window_deiconify(w.window);
        return {};
    });
}

Expected<void> GtkWindows::focus(std::string_view label) {
    return with_window(label, [&](Window& w) -> Expected<void> {
        // A later launch's startup id carries the launcher's time, which lets the window
        // manager raise the window instead of only marking it as wanting attention. On Wayland
        // GTK turns it into an xdg-activation request; without one the compositor may only
        // mark the window as wanting attention.
        if (!activation_token_.empty())
            gtk_window_set_startup_id(w.window, std::exchange(activation_token_, {}).c_str());
        gtk_window_present(w.window);
        return {};
    });
}

Expected<bool> GtkWindows::is_fullscreen(std::string_view label) {
    return with_window(label, [&](Window& w) -> Expected<bool> {
        return w.fullscreen;
    });
}

Expected<void> GtkWindows::set_fullscreen(std::string_view label, bool fullscreen) {
    return with_window(label, [&](Window& w) -> Expected<void> {
        // Remembered at once, so a toggle right after this one reads the state asked for even
        // before the window manager has answered.
        w.fullscreen = fullscreen;
        if (fullscreen && !gtk_widget_get_mapped(GTK_WIDGET(w.window))) {
            w.settling_fullscreen = true;
            w.settle_later();
        }
        if (fullscreen) gtk_window_fullscreen(w.window);
        else gtk_window_unfullscreen(w.window);
        return {};
    });
}

Expected<void> GtkWindows::navigate(std::string_view label, const std::string& url) {
    return with_window(label, [&](Window& w) -> Expected<void> {
        webkit_web_view_load_uri(w.view, url.c_str());
        return {};
    });
}

Expected<std::string> GtkWindows::current_url(std::string_view label) {
    return with_window(label, [&](Window& w) -> Expected<std::string> {
        return w.committed_url;
    });
}

Expected<void> GtkWindows::evaluate_script(std::string_view label, const std::string& script) {
    return with_window(label, [&](Window& w) -> Expected<void> {
        webkit_web_view_evaluate_javascript(w.view, script.data(),
                                            static_cast<gssize>(script.size()), nullptr, nullptr,
                                            nullptr, nullptr, nullptr);
        return {};
    });
}

Expected<void> GtkWindows::set_event_handler(std::string_view label,
                                             std::function<void(shell::WindowEvent)> handler) {
    return with_window(label, [&](Window& w) -> Expected<void> {
        w.on_event = std::move(handler);
        return {};
    });
}

Expected<void> GtkWindows::watch_events(std::string_view label,
                                        std::function<void(shell::WindowEvent)> observer) {
    return with_window(label, [&](Window& w) -> Expected<void> {
        w.observers.push_back(std::move(observer));
        return {};
    });
}

void GtkWindows::set_created_hook(std::function<void(const std::string&)> hook) {
    created_hook_ = std::move(hook);
}

void GtkWindows::hide_all() {
    // The release before a restart: the windows leave the screen, not the user's placement, so
    // what is saved on the way out (and what the new version restores) is where and how the
    // user left them.
    for (const auto& [label, w] : windows_) {
        w->released = w->released || gtk_widget_get_visible(GTK_WIDGET(w->window));
        w->hide_keeping_position();
    }
}

void GtkWindows::destroy_all() {
    // The run is ending: downloads end with it, writing nothing more, their choosers closed.
    if (downloads_) downloads_->cancel_all();
    // Destroying a window removes it from the map (on_destroy), so take the windows first.
    std::vector<GtkWindow*> all;
    for (const auto& [label, w] : windows_) all.push_back(w->window);
    for (GtkWindow* window : all) gtk_widget_destroy(GTK_WIDGET(window));
}

}  // namespace corvane::gtk
