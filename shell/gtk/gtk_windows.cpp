// The program's web windows on GTK (see gtk_windows.h).
#include "shell/gtk/gtk_windows.h"

#include "shell/gtk/display_kind.h"
#include "shell/gtk/web_extension/protocol.h"
#include "shell/gtk/wire.h"

#include <algorithm>
#include <cstring>
#include <optional>
#include <utility>

namespace corvane::gtk {

namespace {

constexpr shell::Size default_inner_size{1280, 800};
constexpr shell::Size default_min_inner_size{900, 600};

std::string not_found(std::string_view label) {
    return "window not found: " + std::string(label);
}

// Handlers are the core's code; nothing they throw may cross back into GLib.
template <class F>
void guarded(F&& fn) {
    try {
        fn();
    } catch (...) {
    }
}

bool has_scheme(const char* uri, std::string_view scheme) {
    return uri && std::strncmp(uri, scheme.data(), scheme.size()) == 0 && uri[scheme.size()] == ':';
}

}  // namespace

struct GtkWindows::Window {
    GtkWindows* owner = nullptr;
    std::string label;
    shell::WindowOptions options;
    Engine* engine = nullptr;
    GtkWindow* window = nullptr;      // owned by GTK's list of toplevels until destroyed
    GObjectPtr<WebKitUserContentManager> content;   // the view's scripts and bridge handler
    WebKitWebView* view = nullptr;    // the window's only child
    std::size_t process_slot = 0;     // the pool's slot of the view's web process
    bool fullscreen = false;          // the last state asked for or reported by the system
    bool maximized = false;           // as the last window-state-event reported
    bool minimized = false;
    // The outer position and inner size last reported (logical pixels), to tell moves from
    // resizes. Until the first configure-event after mapping there is none: that event is the
    // system's placement of a new window, not a move.
    bool placed = false;
    GdkPoint position{0, 0};
    GdkRectangle size{0, 0, 0, 0};
    // A maximise or fullscreen asked for before the window was mapped: until the system has
    // reported it (or gave up, see settle_source) the configure-events are the system carrying
    // out the restored placement, and are not reported as moves or resizes either.
    bool settling_maximize = false;
    bool settling_fullscreen = false;
    guint settle_source = 0;
    // After the web process ended under the view: the address to load again, and when this
    // window last reloaded by itself (monotonic microseconds; 0: never).
    std::optional<std::string> recover_url;
    gint64 last_self_recovery = 0;
    // Where a window hidden through hide() was, so that show() puts it back there rather than
    // where the window manager places a newly mapped window.
    std::optional<GdkPoint> hidden_at;
    std::function<void(shell::WindowEvent)> on_event;
    std::vector<std::function<void(shell::WindowEvent)>> observers;
    std::vector<SignalConnection> signals;
    // The gesture rule for outside openings. A button press or key press in the view makes one
    // outside opening available, which the first opening uses up; and the engine's gesture
    // state of the latest navigation action (of any frame) says whether the user caused it.
    bool input_since_opening = false;
    bool last_action_gesture = false;
    bool srcdoc_pending = false;   // the latest navigation action was for "about:srcdoc"
    // The address of the document the view shows, taken when its load committed. The view's own
    // address is the one being loaded while a load the program started is in flight, but a
    // script still runs in the document on screen; same-document changes keep its origin.
    std::string committed_url;

    ~Window() {
        if (settle_source) g_source_remove(settle_source);
    }

    void emit(shell::WindowEvent event) {
        if (auto handler = on_event) guarded([&] { handler(event); });
        // Copied: an observer may add another.
        auto watchers = observers;
        for (auto& observer : watchers) guarded([&] { observer(event); });
    }
    int scale() const { return std::max(1, gtk_widget_get_scale_factor(GTK_WIDGET(window))); }
    bool settling() const { return settling_maximize || settling_fullscreen; }
    void settle_later() {
        // Window managers that refuse a maximise or fullscreen never report it; the window's
        // moves are reported again after at most two seconds.
        if (settle_source) return;
        settle_source = g_timeout_add_seconds(2, [](gpointer self) -> gboolean {
            auto* w = static_cast<Window*>(self);
            w->settle_source = 0;
            w->settling_maximize = w->settling_fullscreen = false;
            return G_SOURCE_REMOVE;
        }, this);
    }
    // The verdict of the shell's navigation policy; one that cannot be reached refuses.
    shell::Navigation ask_navigation(const std::string& url) const {
        return shell::fail_closed(
            [&] { return shell::navigation_verdict(url, engine->navigation_policy()); });
    }
    // Carries out the guard's verdict on a refused navigation: open_outside only when the user
    // caused it and no earlier opening used up that gesture; everything else is dropped.
    void carry_out(shell::Navigation verdict, const std::string& url, bool gesture) {
        if (verdict != shell::Navigation::open_outside) return;
        if (!gesture || !input_since_opening) {
            g_debug("dropped an outside opening nobody asked for: %s", url.c_str());
            return;
        }
        input_since_opening = false;
        if (auto handler = options.on_open_outside) guarded([&] { handler(url); });
    }
    // A page's request for a new window: the rule's outside opening follows the same gesture
    // rule as a refused navigation (one outside opening or download per gesture); a chart
    // window the rule opens is the program's own and needs none.
    void tell_new_window(const std::string& url, bool gesture) {
        auto verdict = shell::Navigation::drop;
        if (auto handler = options.on_new_window) guarded([&] { verdict = handler(url); });
        carry_out(verdict, url, gesture);
    }

    // --- GtkWindow signals -----------------------------------------------------------------
    static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer self) {
        static_cast<Window*>(self)->emit(shell::WindowEvent::close_requested);
        return FALSE;   // the close goes ahead
    }
    static void on_destroy(GtkWidget*, gpointer self) {
        auto* w = static_cast<Window*>(self);
        w->emit(shell::WindowEvent::destroyed);
        w->owner->forget(w);   // deletes w
    }
    static gboolean on_state(GtkWidget*, GdkEventWindowState* event, gpointer self) {
        auto* w = static_cast<Window*>(self);
        const GdkWindowState state = event->new_window_state;
        // A hidden window is withdrawn, and the window manager forgets its states on the way;
        // the window keeps the ones it had while shown (what the window-state file records).
        if (state & GDK_WINDOW_STATE_WITHDRAWN) return FALSE;
        if (event->changed_mask & GDK_WINDOW_STATE_FULLSCREEN)
            w->fullscreen = (state & GDK_WINDOW_STATE_FULLSCREEN) != 0;
        w->maximized = (state & GDK_WINDOW_STATE_MAXIMIZED) != 0;
        w->minimized = (state & GDK_WINDOW_STATE_ICONIFIED) != 0;
        if (state & GDK_WINDOW_STATE_MAXIMIZED) w->settling_maximize = false;
        if (state & GDK_WINDOW_STATE_FULLSCREEN) w->settling_fullscreen = false;
        return FALSE;
    }
    static gboolean on_configure(GtkWidget*, GdkEventConfigure*, gpointer self) {
        // The event's coordinates are the client area's; the frame's position is what a move
        // is about (and what the window goes back to), so ask the window.
        auto* w = static_cast<Window*>(self);
        GdkPoint position{};
        gtk_window_get_position(w->window, &position.x, &position.y);
        GdkRectangle size{};
        gtk_window_get_size(w->window, &size.width, &size.height);
        const bool first = !w->placed;
        const bool moved = position.x != w->position.x || position.y != w->position.y;
        bool resized = size.width != w->size.width || size.height != w->size.height;
        // The size a maximised or fullscreen window gets is not the one to keep. On Wayland the
        // new size comes before the window-state event that says why; the window's own state
        // is already the new one, so it is asked here.
        if (GdkWindow* surface = gtk_widget_get_window(GTK_WIDGET(w->window)))
            if (gdk_window_get_state(surface) &
                (GDK_WINDOW_STATE_MAXIMIZED | GDK_WINDOW_STATE_FULLSCREEN))
                resized = false;
        w->placed = true;
        w->position = position;
        w->size = size;
        if (first || w->settling()) return FALSE;
        if (moved) w->emit(shell::WindowEvent::moved);
        if (resized) w->emit(shell::WindowEvent::resized);
        return FALSE;
    }
    static gboolean on_unmap(GtkWidget*, GdkEvent*, gpointer self) {
        // Shown again, the window is placed anew by the system.
        static_cast<Window*>(self)->placed = false;
        return FALSE;
    }
    static gboolean on_focus(GtkWidget*, GdkEvent*, gpointer self) {
        static_cast<Window*>(self)->emit(shell::WindowEvent::focused);
        return FALSE;
    }

    // --- WebKitWebView signals -------------------------------------------------------------
    static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                     WebKitPolicyDecisionType type, gpointer self) {
        auto* w = static_cast<Window*>(self);
        if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
        auto* navigation = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
        WebKitNavigationAction* action =
            webkit_navigation_policy_decision_get_navigation_action(navigation);
        const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
        if (!uri) uri = "";
        if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
            // A link or form aimed at a new browsing context; the engine opens nothing.
            webkit_policy_decision_ignore(decision);
            w->tell_new_window(uri, webkit_navigation_action_is_user_gesture(action));
            return TRUE;
        }
        const bool gesture = webkit_navigation_action_is_user_gesture(action);
        w->last_action_gesture = gesture;
        // A frame's srcdoc document and one at the top level look alike here; only the top-level
        // load that follows tells (see on_load_changed).
        w->srcdoc_pending = std::strcmp(uri, "about:srcdoc") == 0;
        if (!wire::decided_in_ui(uri)) return FALSE;   // the web process guards it
        // Asked for frames' navigations too (the engine does not tell them apart): an address
        // a frame may load is one the guard allows, and what it refuses only goes outside with
        // the user's gesture.
        const shell::Navigation verdict = w->ask_navigation(uri);
        if (verdict == shell::Navigation::allow) {
            webkit_policy_decision_use(decision);
            return TRUE;
        }
        webkit_policy_decision_ignore(decision);
        w->carry_out(verdict, uri, gesture);
        return TRUE;
    }
    static GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction* action, gpointer self) {
        // window.open(): the engine's pop-up is refused; the rule decides what happens.
        const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
        static_cast<Window*>(self)->tell_new_window(uri ? uri : "",
                                                    webkit_navigation_action_is_user_gesture(action));
        return nullptr;
    }
    static gboolean on_user_message(WebKitWebView*, WebKitUserMessage* message, gpointer self) {
        if (std::strcmp(webkit_user_message_get_name(message), extension::refused_message) != 0)
            return FALSE;
        GVariant* parameters = webkit_user_message_get_parameters(message);
        if (!parameters || !g_variant_is_of_type(parameters, G_VARIANT_TYPE(extension::refused_message_type)))
            return TRUE;
        // Refused in the web process, which says what to do with it; the window keeps its page.
        const char *uri = nullptr, *verdict = nullptr;
        g_variant_get(parameters, "(&s&s)", &uri, &verdict);
        auto* w = static_cast<Window*>(self);
        if (std::strcmp(verdict, extension::verdict_open_outside) == 0)
            w->carry_out(shell::Navigation::open_outside, uri, w->last_action_gesture);
        return TRUE;
    }
    static gboolean on_load_failed(WebKitWebView*, WebKitLoadEvent, gchar* failing_uri, GError*,
                                   gpointer) {
        // A refused navigation ends here: keep the old page instead of an error page.
        return has_scheme(failing_uri, extension::refused_scheme) ? TRUE : FALSE;
    }
    static void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer self) {
        auto* w = static_cast<Window*>(self);
        // Any load (a navigation the program asked for, say) gives the view a web process again.
        if (event == WEBKIT_LOAD_STARTED) w->recover_url.reset();
        if (event == WEBKIT_LOAD_COMMITTED) {
            const char* uri = webkit_web_view_get_uri(view);
            w->committed_url = uri ? uri : "";
        }
        if (event == WEBKIT_LOAD_COMMITTED && std::exchange(w->srcdoc_pending, false)) {
            // "about:srcdoc" becomes no request, and its policy call cannot be told from a
            // frame's srcdoc document; the engine commits it at once, so a top-level one is
            // refused here: the window goes back to the page it showed.
            const char* uri = webkit_web_view_get_uri(view);
            if (uri && std::string_view(uri).starts_with("about:srcdoc")) {
                g_debug("refused about:srcdoc at the top level");
                if (webkit_web_view_can_go_back(view)) webkit_web_view_go_back(view);
                else webkit_web_view_load_uri(view, "about:blank");
            }
        }
        if (event == WEBKIT_LOAD_FINISHED) w->engine->load_finished();
    }
    static gboolean on_input(GtkWidget*, GdkEvent*, gpointer self) {
        static_cast<Window*>(self)->input_since_opening = true;
        return FALSE;   // the view handles the event as ever
    }


    // --- The web process ending under the view ----------------------------------------------
    // The windows of one pooled web process share it, so a crash (or the system's memory
    // limit) ends the pages of each of them at once; each window is told and recovers on its
    // own. A window
    // loads its address again by itself; if its page ends the new process again soon after,
    // it waits for the user instead, so a page that crashes the engine on load does not keep
    // it restarting: the user turning to the window (it gets the focus, or a click or key
    // arrives in it) loads it then. The program goes on either way.
    static void on_web_process_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason,
                                          gpointer self) {
        auto* w = static_cast<Window*>(self);
        const char* uri = webkit_web_view_get_uri(view);
        w->recover_url = uri && *uri ? uri : w->options.start_url;
        const gint64 now = g_get_monotonic_time();
        if (w->last_self_recovery != 0 && now - w->last_self_recovery < self_recovery_interval_us)
            return;   // the next user action reloads
        w->last_self_recovery = now;
        // Not from inside the engine's signal: the view's process state settles first.
        GtkWindows* owner = w->owner;
        (void)owner->loop_.post([owner, label = w->label] {
            if (Window* again = owner->find(label)) again->recover();
        });
    }
    static gboolean on_focus_recover(GtkWidget*, GdkEvent*, gpointer self) {
        static_cast<Window*>(self)->recover();
        return FALSE;   // the window takes the focus as usual
    }
    static gboolean on_user_input(GtkWidget*, GdkEvent*, gpointer self) {
        auto* w = static_cast<Window*>(self);
        if (!w->recover_url) return FALSE;   // the page handles it
        w->recover();
        return TRUE;   // the click or key only wakes the window
    }
    void recover() {
        if (!recover_url) return;
        const std::string url = std::exchange(recover_url, std::nullopt).value();
        webkit_web_view_load_uri(view, url.c_str());
    }
    // A second end of the web process within this time after a window reloaded by itself
    // leaves the reload to the user.
    static constexpr gint64 self_recovery_interval_us = 30 * G_USEC_PER_SEC;
    static void on_link_message(WebKitUserContentManager*, WebKitJavascriptResult* result,
                                gpointer self) {
        // A link click the top-level document's link guard cancelled before the engine began a
        // navigation (which would have stopped the page's loads). The guard decides it as it
        // decides every top-level navigation: it opens refused addresses outside; what it
        // allows after all is loaded here.
        auto* w = static_cast<Window*>(self);
        JSCValue* value = webkit_javascript_result_get_js_value(result);
        if (!value || !jsc_value_is_string(value)) return;
        char* chars = jsc_value_to_string(value);
        std::string url = chars ? chars : "";
        g_free(chars);
        if (url.empty()) return;
        // The link guard takes trusted clicks only, so the user caused this one.
        const shell::Navigation verdict = w->ask_navigation(url);
        if (verdict == shell::Navigation::allow) webkit_web_view_load_uri(w->view, url.c_str());
        else w->carry_out(verdict, url, /*gesture=*/true);
    }
    static gboolean on_bridge_message(WebKitUserContentManager*, JSCValue* message,
                                      WebKitScriptMessageReply* reply, gpointer self) {
        auto* w = static_cast<Window*>(self);
        w->engine->deliver_bridge_call(w->label, message, reply);
        return TRUE;   // answered through the reply, now or later
    }
    static gboolean on_permission(WebKitWebView*, WebKitPermissionRequest* request, gpointer) {
        // Pages get no engine grant: notifications, location, camera, microphone, …
        webkit_permission_request_deny(request);
        return TRUE;
    }
    static gboolean on_query_permission(WebKitWebView*, WebKitPermissionStateQuery* query, gpointer) {
        webkit_permission_state_query_finish(query, WEBKIT_PERMISSION_STATE_DENIED);
        return TRUE;
    }
    static gboolean on_show_notification(WebKitWebView*, WebKitNotification*, gpointer) {
        return TRUE;   // never shown: the pages' notifications go through the bridge
    }
    static gboolean on_script_dialog(WebKitWebView*, WebKitScriptDialog* dialog, gpointer) {
        // alert, confirm and prompt show nothing: confirm answers false, prompt null, and a
        // page cannot hold a window open with a before-unload question.
        switch (webkit_script_dialog_get_dialog_type(dialog)) {
        case WEBKIT_SCRIPT_DIALOG_CONFIRM:
            webkit_script_dialog_confirm_set_confirmed(dialog, FALSE);
            break;
        case WEBKIT_SCRIPT_DIALOG_BEFORE_UNLOAD_CONFIRM:
            webkit_script_dialog_confirm_set_confirmed(dialog, TRUE);
            break;
        default:
            break;
        }
        return TRUE;
    }
};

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

Expected<GtkWindows::Window*> GtkWindows::lookup(std::string_view label) const {
    if (Window* w = find(label)) return w;
    return fail(not_found(label));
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

namespace {
template <class F>
Expected<void> with_window(EventLoop& loop, F lookup_and_act) {
    return loop.call(std::move(lookup_and_act));
}
}  // namespace

Expected<void> GtkWindows::show(std::string_view label) {
    return with_window(loop_, [&]() -> Expected<void> {
        auto w = lookup(label);
        if (!w) return std::unexpected(w.error());
        GtkWidget* widget = GTK_WIDGET((*w)->window);
        if (auto at = std::exchange((*w)->hidden_at, std::nullopt); at && !gtk_widget_get_visible(widget))
            gtk_window_move((*w)->window, at->x, at->y);
        gtk_widget_show(widget);
        return {};
    });
}

Expected<void> GtkWindows::hide(std::string_view label) {
    return with_window(loop_, [&]() -> Expected<void> {
        auto w = lookup(label);
        if (!w) return std::unexpected(w.error());
        GtkWidget* widget = GTK_WIDGET((*w)->window);
        if (gtk_widget_get_visible(widget)) {
            GdkPoint at{};
            gtk_window_get_position((*w)->window, &at.x, &at.y);
            (*w)->hidden_at = at;
        }
        gtk_widget_hide(widget);
        return {};
    });
}

Expected<void> GtkWindows::unminimize(std::string_view label) {
    return with_window(loop_, [&]() -> Expected<void> {
        auto w = lookup(label);
        if (!w) return std::unexpected(w.error());
        gtk_window_deiconify((*w)->window);
        return {};
    });
}

Expected<void> GtkWindows::focus(std::string_view label) {
    return with_window(loop_, [&]() -> Expected<void> {
        auto w = lookup(label);
        if (!w) return std::unexpected(w.error());
        // A later launch's startup id carries the launcher's time, which lets the window
        // manager raise the window instead of only marking it as wanting attention. On Wayland
        // GTK turns it into an xdg-activation request; without one the compositor may only
        // mark the window as wanting attention.
        if (!activation_token_.empty())
            gtk_window_set_startup_id((*w)->window, std::exchange(activation_token_, {}).c_str());
        gtk_window_present((*w)->window);
        return {};
    });
}

Expected<bool> GtkWindows::is_fullscreen(std::string_view label) {
    return loop_.call([&]() -> Expected<bool> {
        auto w = lookup(label);
        if (!w) return std::unexpected(w.error());
        return (*w)->fullscreen;
    });
}

Expected<void> GtkWindows::set_fullscreen(std::string_view label, bool fullscreen) {
    return with_window(loop_, [&]() -> Expected<void> {
        auto w = lookup(label);
        if (!w) return std::unexpected(w.error());
        // Remembered at once, so a toggle right after this one reads the state asked for even
        // before the window manager has answered.
        (*w)->fullscreen = fullscreen;
        if (fullscreen && !gtk_widget_get_mapped(GTK_WIDGET((*w)->window))) {
            (*w)->settling_fullscreen = true;
            (*w)->settle_later();
        }
        if (fullscreen) gtk_window_fullscreen((*w)->window);
        else gtk_window_unfullscreen((*w)->window);
        return {};
    });
}

Expected<void> GtkWindows::navigate(std::string_view label, const std::string& url) {
    return with_window(loop_, [&]() -> Expected<void> {
        auto w = lookup(label);
        if (!w) return std::unexpected(w.error());
        webkit_web_view_load_uri((*w)->view, url.c_str());
        return {};
    });
}

Expected<std::string> GtkWindows::current_url(std::string_view label) {
    return loop_.call([&]() -> Expected<std::string> {
        auto w = lookup(label);
        if (!w) return std::unexpected(w.error());
        return (*w)->committed_url;
    });
}

Expected<void> GtkWindows::evaluate_script(std::string_view label, const std::string& script) {
    return with_window(loop_, [&]() -> Expected<void> {
        auto w = lookup(label);
        if (!w) return std::unexpected(w.error());
        webkit_web_view_evaluate_javascript((*w)->view, script.data(),
                                            static_cast<gssize>(script.size()), nullptr, nullptr,
                                            nullptr, nullptr, nullptr);
        return {};
    });
}

Expected<void> GtkWindows::set_event_handler(std::string_view label,
                                             std::function<void(shell::WindowEvent)> handler) {
    return with_window(loop_, [&]() -> Expected<void> {
        auto w = lookup(label);
        if (!w) return std::unexpected(w.error());
        (*w)->on_event = std::move(handler);
        return {};
    });
}

Expected<void> GtkWindows::watch_events(std::string_view label,
                                        std::function<void(shell::WindowEvent)> observer) {
    return with_window(loop_, [&]() -> Expected<void> {
        auto w = lookup(label);
        if (!w) return std::unexpected(w.error());
        (*w)->observers.push_back(std::move(observer));
        return {};
    });
}

void GtkWindows::set_created_hook(std::function<void(const std::string&)> hook) {
    created_hook_ = std::move(hook);
}

std::vector<shell::Rect> GtkWindows::monitors() {
    auto all = loop_.call([]() -> Expected<std::vector<shell::Rect>> {
        std::vector<shell::Rect> out;
        GdkDisplay* display = gdk_display_get_default();
        if (!display) return out;
        const int n = gdk_display_get_n_monitors(display);
        for (int i = 0; i < n; ++i) {
            GdkMonitor* monitor = gdk_display_get_monitor(display, i);
            if (!monitor) continue;
            GdkRectangle r{};
            gdk_monitor_get_geometry(monitor, &r);
            const int scale = std::max(1, gdk_monitor_get_scale_factor(monitor));
            out.push_back({r.x * scale, r.y * scale, r.width * scale, r.height * scale});
        }
        return out;
    });
    return all ? std::move(*all) : std::vector<shell::Rect>{};
}

Expected<shell::WindowPlacement> GtkWindows::placement(std::string_view label) {
    return loop_.call([&]() -> Expected<shell::WindowPlacement> {
        auto found = lookup(label);
        if (!found) return std::unexpected(found.error());
        Window* w = *found;
        const int scale = w->scale();
        shell::WindowPlacement p;
        // GTK answers a hidden window's position with the one last asked for (where it was
        // first placed, say), not where it was; hide() kept that.
        if (w->hidden_at && !gtk_widget_get_visible(GTK_WIDGET(w->window)))
            p.outer_position = {w->hidden_at->x, w->hidden_at->y};
        else
            gtk_window_get_position(w->window, &p.outer_position.x, &p.outer_position.y);
        gtk_window_get_size(w->window, &p.inner_size.width, &p.inner_size.height);
        p.outer_position.x *= scale;
        p.outer_position.y *= scale;
        p.inner_size.width *= scale;
        p.inner_size.height *= scale;
        p.maximized = w->maximized || gtk_window_is_maximized(w->window);
        p.minimized = w->minimized;
        p.fullscreen = w->fullscreen;
        p.visible = gtk_widget_get_visible(GTK_WIDGET(w->window));
        p.decorated = gtk_window_get_decorated(w->window);
        p.position_known = !on_wayland();
        if (!p.position_known) p.outer_position = {};
        return p;
    });
}

Expected<void> GtkWindows::set_decorated(std::string_view label, bool decorated) {
    return with_window(loop_, [&]() -> Expected<void> {
        auto w = lookup(label);
        if (!w) return std::unexpected(w.error());
        gtk_window_set_decorated((*w)->window, decorated);
        return {};
    });
}

Expected<void> GtkWindows::move(std::string_view label, shell::Point outer) {
    return with_window(loop_, [&]() -> Expected<void> {
        auto w = lookup(label);
        if (!w) return std::unexpected(w.error());
        const int scale = (*w)->scale();
        gtk_window_move((*w)->window, outer.x / scale, outer.y / scale);
        // A hidden window moved comes back at the new place.
        if ((*w)->hidden_at) (*w)->hidden_at = GdkPoint{outer.x / scale, outer.y / scale};
        return {};
    });
}

Expected<void> GtkWindows::resize(std::string_view label, shell::Size inner) {
    return with_window(loop_, [&]() -> Expected<void> {
        auto w = lookup(label);
        if (!w) return std::unexpected(w.error());
        if (inner.width <= 0 || inner.height <= 0) return fail("invalid window size");
        const int scale = (*w)->scale();
        gtk_window_resize((*w)->window, std::max(1, inner.width / scale),
                          std::max(1, inner.height / scale));
        return {};
    });
}

Expected<void> GtkWindows::maximize(std::string_view label) {
    return with_window(loop_, [&]() -> Expected<void> {
        auto w = lookup(label);
        if (!w) return std::unexpected(w.error());
        if (!gtk_widget_get_mapped(GTK_WIDGET((*w)->window))) {
            (*w)->settling_maximize = true;
            (*w)->settle_later();
        }
        gtk_window_maximize((*w)->window);
        return {};
    });
}

void GtkWindows::hide_all() {
    for (const auto& [label, w] : windows_) gtk_widget_hide(GTK_WIDGET(w->window));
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
