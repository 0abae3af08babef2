// Notifications through GDBus, never waited for (see gtk_notifier.h).
#include "shell/gtk/gtk_notifier.h"

#include <gio/gio.h>

#include <deque>
#include <string_view>
#include <utility>

namespace corvane::gtk {

namespace {

constexpr char service_name[] = "org.freedesktop.Notifications";
constexpr char service_path[] = "/org/freedesktop/Notifications";
constexpr char service_interface[] = "org.freedesktop.Notifications";

// The error's text without GDBus's "GDBus.Error:name: " prefix; frees the error.
std::string take_message(GError* error, const char* otherwise) {
    if (!error) return otherwise;
    g_dbus_error_strip_remote_error(error);
    std::string text = error->message && *error->message ? error->message : otherwise;
    g_error_free(error);
    return text;
}

}  // namespace

struct GtkNotifier::State {
    struct Waiting {
        std::string title, body;
        Done done;
    };

    std::string app_name;
    GCancellable* cancellable = g_cancellable_new();
    GDBusConnection* bus = nullptr;
    bool connecting = false;
    enum class Caps { unknown, asking, known } caps = Caps::unknown;
    // The server reads markup in bodies: the page's "<" and "&" would be read as markup, so
    // the body is escaped for such a server and shows the text as written. The summary is
    // plain text by the protocol.
    bool body_markup = false;
    std::size_t in_flight = 0;
    std::deque<Waiting> waiting;
    bool ended = false;

    explicit State(std::string name) : app_name(std::move(name)) {}
    ~State() {
        g_object_unref(cancellable);
        if (bus) g_object_unref(bus);
    }

    // What a GIO callback holds: the state stays alive until the callback has run, also after
    // the notifier has gone (the callback then does nothing).
    struct Ref {
        std::shared_ptr<State> state;
        Done done;                    // for a Notify call
        bool caps_question = false;   // for GetCapabilities
    };

    static void answer(Done& done, Expected<void> shown) {
        if (!done) return;
        try {
            done(std::move(shown));
        } catch (...) {
        }
    }

    void take(std::string title, std::string body, Done done, const std::shared_ptr<State>& self) {
        if (ended) return answer(done, fail(loop_ended_text));
        if (in_flight + waiting.size() >= max_pending) return answer(done, fail(too_many_text));
        waiting.push_back({std::move(title), std::move(body), std::move(done)});
        pump(self);
    }

    void pump(const std::shared_ptr<State>& self) {
        if (ended) return;
        if (!bus) {
            if (!connecting) {
                connecting = true;
                g_bus_get(G_BUS_TYPE_SESSION, cancellable, &State::on_bus, new Ref{self, {}});
            }
            return;
        }
        if (caps == Caps::unknown) {
            caps = Caps::asking;
            g_dbus_connection_call(bus, service_name, service_path, service_interface,
                                   "GetCapabilities", nullptr, G_VARIANT_TYPE("(as)"),
                                   G_DBUS_CALL_FLAGS_NONE, time_limit_ms, cancellable,
                                   &State::on_reply, new Ref{self, {}, true});
            return;
        }
        if (caps == Caps::asking) return;
        while (in_flight < max_in_flight && !waiting.empty()) {
            Waiting next = std::move(waiting.front());
            waiting.pop_front();
            send(std::move(next), self);
        }
    }

    void send(Waiting w, const std::shared_ptr<State>& self) {
        std::string body = std::move(w.body);
        if (body_markup) {
            char* escaped = g_markup_escape_text(body.c_str(), static_cast<gssize>(body.size()));
            body = escaped;
            g_free(escaped);
        }
        // Notify(app_name, replaces_id, app_icon, summary, body, actions, hints, expire_timeout)
        GVariant* parameters = g_variant_new(
            "(susss@as@a{sv}i)", app_name.c_str(), 0u, "", w.title.c_str(), body.c_str(),
            g_variant_new_strv(nullptr, 0), g_variant_new_array(G_VARIANT_TYPE("{sv}"), nullptr, 0), -1);
        ++in_flight;
        g_dbus_connection_call(bus, service_name, service_path, service_interface, "Notify",
                               parameters, G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE,
                               time_limit_ms, cancellable, &State::on_reply,
                               new Ref{self, std::move(w.done)});
    }

    void fail_waiting(const std::string& why) {
        std::deque<Waiting> failed;
        failed.swap(waiting);
        for (Waiting& w : failed) answer(w.done, fail(why));
    }

    static void on_bus(GObject*, GAsyncResult* result, gpointer data) {
        std::unique_ptr<Ref> ref(static_cast<Ref*>(data));
        GError* error = nullptr;
        GDBusConnection* bus = g_bus_get_finish(result, &error);
        State& s = *ref->state;
        s.connecting = false;
        if (s.ended) {
            if (bus) g_object_unref(bus);
            if (error) g_error_free(error);
            return;
        }
        if (!bus) {
            // Asked again with the next notification.
            s.fail_waiting("the notification service is not available: " +
                           take_message(error, "no session bus"));
            return;
        }
        s.bus = bus;
        s.pump(ref->state);
    }

    // The answer to GetCapabilities (`ref->done` empty) or to a Notify call.
    static void on_reply(GObject* source, GAsyncResult* result, gpointer data) {
        std::unique_ptr<Ref> ref(static_cast<Ref*>(data));
        GError* error = nullptr;
        GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
        State& s = *ref->state;
        const bool caps_question = ref->caps_question;
        if (caps_question && reply) s.read_caps(reply);
        if (!caps_question) --s.in_flight;
        if (reply) g_variant_unref(reply);
        if (s.ended || caps_question) {
            // The notifier has gone (a call's answer goes unsaid: "no answer"); or the
            // capabilities were asked once, and a server that cannot say reads no markup.
            if (error) g_error_free(error);
            if (s.ended) return;
            s.caps = Caps::known;
        } else if (reply) {
            answer(ref->done, {});
        } else {
            answer(ref->done, fail(take_message(error, "the notification was not shown")));
        }
        s.pump(ref->state);
    }
    void read_caps(GVariant* reply) {
        GVariantIter* caps = nullptr;
        g_variant_get(reply, "(as)", &caps);
        const char* cap = nullptr;
        while (g_variant_iter_next(caps, "&s", &cap))
            if (std::string_view(cap) == "body-markup") body_markup = true;
        g_variant_iter_free(caps);
    }
};

GtkNotifier::GtkNotifier(EventLoop& loop, std::string app_name)
    : loop_(loop), state_(std::make_shared<State>(std::move(app_name))) {}

GtkNotifier::~GtkNotifier() {
    // Calls still in flight end cancelled; their callbacks find the state ended.
    state_->ended = true;
    g_cancellable_cancel(state_->cancellable);
    state_->waiting.clear();
}

void GtkNotifier::show(const std::string& title, const std::string& body, Done done) {
    if (loop_.on_loop_thread()) return state_->take(title, body, std::move(done), state_);
    // The call is the loop thread's; the answer is kept here too, so that a loop that has
    // ended (and drops the queued function) still answers.
    auto answer = std::make_shared<Done>(std::move(done));
    auto posted = loop_.post([state = state_, title, body, answer] {
        state->take(title, body, std::exchange(*answer, nullptr), state);
    });
    if (!posted && *answer) State::answer(*answer, fail(posted.error().message));
}

}  // namespace corvane::gtk
