// PackageKit over GDBus (see packagekit.h).
#include "shell/gtk/packagekit.h"

#include <gio/gio.h>

#include <clocale>
#include <memory>
#include <utility>

namespace corvane::gtk {
namespace {

// Asks PackageKit over D-Bus to install a local package file, or probes whether the service could
// be reached at all. Both jobs move to the event loop first and open their own bus connection,
// then proceed as a chain of asynchronous calls in which each reply handler starts the next step.
// An installation creates a transaction, learns the service's unique name, subscribes to signals,
// sends hints and then starts InstallFiles; the result arrives as a Finished signal. Success,
// refusal, lost connection and time limit all meet in one finishing routine, which closes the
// connection and reports through the caller's callback.
constexpr char service[] = "org.freedesktop.PackageKit";
constexpr char service_path[] = "/org/freedesktop/PackageKit";
constexpr char transaction_interface[] = "org.freedesktop.PackageKit.Transaction";
constexpr int call_timeout_ms = 30000;     // one method call (activation included)
constexpr unsigned exit_success = 1;       // PkExitEnum
constexpr unsigned exit_cancelled = 3;
constexpr unsigned exit_killed = 6;

// Takes ownership of the error and frees it, so a caller must not touch it afterwards. A null
// error is allowed and gives a generic text.
std::string error_message(GError* error) {
    if (!error) return "unknown error";
    std::string text = error->message ? error->message : "unknown error";
    g_error_free(error);
    return text;
}

// Runs `fn` on the default main context, which the event loop iterates: at once when called
// there, otherwise queued.
void on_loop(std::function<void()> fn) {
    // The function lives on the heap until GLib calls the destroy notify, which happens after an
    // immediate run as well as after a queued one.
    auto* heap = new std::function<void()>(std::move(fn));
    g_main_context_invoke_full(
        nullptr, G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
            (*static_cast<std::function<void()>*>(data))();
            return G_SOURCE_REMOVE;
        },
        heap, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

// A private connection to the bus of `options`, asynchronously.
void connect(const PackageKitOptions& options, std::function<void(GDBusConnection*, std::string)> then) {
    // A configured address replaces the system bus. When no address can be found, `then` runs
    // before connect() returns, so callers must have their state ready beforehand. On success
    // `then` receives a reference it has to give up through close_connection().
    std::string address = options.bus_address;
    if (address.empty()) {
        GError* error = nullptr;
        // Reads DBUS_SYSTEM_BUS_ADDRESS or names the standard socket; no I/O.
        gchar* system = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SYSTEM, nullptr, &error);
        if (!system) return then(nullptr, "the system bus cannot be reached: " + error_message(error));
        address = system;
        g_free(system);
    }
    auto* heap = new std::function<void(GDBusConnection*, std::string)>(std::move(then));
    g_dbus_connection_new_for_address(
        address.c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr,
        [](GObject*, GAsyncResult* result, gpointer data) {
            // The unique_ptr takes the callback back from the C user data, so both the failing and
            // the successful path free it.
            std::unique_ptr<std::function<void(GDBusConnection*, std::string)>> then(
                static_cast<std::function<void(GDBusConnection*, std::string)>*>(data));
            GError* error = nullptr;
            GDBusConnection* connection = g_dbus_connection_new_for_address_finish(result, &error);
            if (!connection) return (*then)(nullptr, "the system bus cannot be reached: " + error_message(error));
            // With exit-on-close off, losing the bus shows up as the "closed" signal and does not
            // terminate the process.
            g_dbus_connection_set_exit_on_close(connection, FALSE);
            (*then)(connection, {});
        },
        heap);
}

using Reply = std::function<void(GVariant* reply, std::string error)>;

// One method call; `reply` gets the reply (owned by the caller of reply, unreffed after) or
// the error's text.
void call(GDBusConnection* connection, const char* destination, const char* path, const char* interface,
          const char* method, GVariant* parameters, const GVariantType* reply_type, int timeout_ms, Reply reply) {
    // GDBus checks the reply against `reply_type` and turns a mismatch into an error, so handlers
    // that pass a type can unpack the reply without checking it again. A null type accepts
    // whatever comes back. Strings borrowed from the reply must be copied before the handler
    // returns, since the reply is released right after it.
    auto* heap = new Reply(std::move(reply));
    g_dbus_connection_call(
        connection, destination, path, interface, method, parameters, reply_type, G_DBUS_CALL_FLAGS_NONE,
        timeout_ms, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
            std::unique_ptr<Reply> reply(static_cast<Reply*>(data));
            GError* error = nullptr;
            GVariant* value = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
            if (!value) {
                // Removes the "GDBus.Error:name:" prefix GDBus puts before a remote error, leaving
                // the service's own words for the user.
                if (error) g_dbus_error_strip_remote_error(error);
                return (*reply)(nullptr, error_message(error));
            }
            (*reply)(value, {});
            g_variant_unref(value);
        },
        heap);
}

void bus_call(GDBusConnection* connection, const char* method, GVariant* parameters, const GVariantType* type,
              Reply reply) {
    call(connection, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", method, parameters,
         type, call_timeout_ms, std::move(reply));
}

// Sends what is still queued (a Cancel), then closes; asynchronously.
void close_connection(GDBusConnection* connection) {
    // Consumes the caller's reference, but not until the flush has completed; closing directly
    // could drop messages that are still queued. A failed flush is ignored, as the connection is
    // closed either way.
    g_dbus_connection_flush(
        connection, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer) {
            auto* connection = G_DBUS_CONNECTION(source);
            g_dbus_connection_flush_finish(connection, result, nullptr);
            g_dbus_connection_close(connection, nullptr, nullptr, nullptr);
            g_object_unref(connection);
        },
        nullptr);
}

// One installation: the connection, the transaction's path and signal subscriptions, the
// time limit; finished exactly once. Callbacks hold it by shared pointer, so a late reply
// finds it still there, ended.
class Transaction : public std::enable_shared_from_this<Transaction> {
public:
    Transaction(PackageKitOptions options, std::string path, PackageKitDone done)
        : options_(std::move(options)), file_(std::move(path)), done_(std::move(done)) {}

    void start() {
        // The timer is armed before connect(), because connect() may fail synchronously and
        // finish() then has to find a timer to remove. Until the signals are subscribed, the timer
        // and the pending callbacks are what keep the object alive.
        auto self = shared_from_this();
        // The time limit counts from here: the password prompt is part of it.
        timeout_ = g_timeout_add_seconds_full(
            G_PRIORITY_DEFAULT, static_cast<guint>(options_.time_limit.count()),
            [](gpointer data) -> gboolean {
                // The source id is cleared before time_is_up(), so that finish() does not try to
                // remove the source that is currently being dispatched; returning G_SOURCE_REMOVE
                // ends it.
                auto* self = static_cast<std::shared_ptr<Transaction>*>(data);
                (*self)->timeout_ = 0;
                (*self)->time_is_up();
                return G_SOURCE_REMOVE;
            },
            new std::shared_ptr<Transaction>(self),
            [](gpointer data) { delete static_cast<std::shared_ptr<Transaction>*>(data); });
        connect(options_, [self](GDBusConnection* connection, std::string error) {
            if (!connection) return self->finish(fail(std::move(error)));
            // The time limit may have struck while the connection was being made. finish() had no
            // connection to close then, so the late one is closed here.
            if (self->ended_) return close_connection(connection);
            self->connection_ = connection;
            self->create();
        });
    }

private:
    void create() {
        auto self = shared_from_this();
        // Addressed to the well-known name, which lets the bus start the service if it is not
        // running. The reply carries the object path that the later calls and the signal
        // subscription use.
        call(connection_, service, service_path, service, "CreateTransaction", nullptr, G_VARIANT_TYPE("(o)"),
             call_timeout_ms, [self](GVariant* reply, std::string error) {
                 if (self->ended_) return;
                 if (!reply) return self->finish(fail("the package service could not start a transaction: " + error));
                 const gchar* path = nullptr;
                 g_variant_get(reply, "(&o)", &path);
                 self->transaction_ = path;
                 self->watch();
             });
    }

    // PackageKit is running now (the call activated it if needed): note its unique name, so
    // that its leaving the bus ends the wait at once; then listen to the transaction.
    void watch() {
        auto self = shared_from_this();
        bus_call(connection_, "GetNameOwner", g_variant_new("(s)", service), G_VARIANT_TYPE("(s)"),
                 [self](GVariant* reply, std::string) {
                     if (self->ended_) return;
                     if (!reply) return self->finish(fail("the package service stopped during the installation"));
                     const gchar* owner = nullptr;
                     g_variant_get(reply, "(&s)", &owner);
                     // The unique name, such as ":1.42", ties the following calls and signals to
                     // this one process. A restarted service would get another name and know
                     // nothing of the transaction.
                     self->owner_ = owner;
                     // Subscribing comes before the hints and the installation, so no signal of
                     // the transaction can be emitted before its match rule has been sent.
                     self->subscribe();
                     self->hint();
                 });
    }

    static void on_signal(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* member,
                          GVariant* parameters, gpointer data) {
        // Serves both subscriptions and tells them apart by member name. Locking the weak pointer
        // also keeps the object alive while finish() drops its other references. A signal whose
        // parameters have an unexpected type is ignored.
        auto self = static_cast<std::weak_ptr<Transaction>*>(data)->lock();
        if (!self || self->ended_) return;
        std::string_view name = member;
        if (name == "ErrorCode" && g_variant_is_of_type(parameters, G_VARIANT_TYPE("(us)"))) {
            guint32 code = 0;
            const gchar* details = nullptr;
            g_variant_get(parameters, "(u&s)", &code, &details);
            // Only remembered here: the transaction still has to send Finished, and finished()
            // then uses this text for the failure.
            self->error_ = packagekit_error_text(code, details ? details : "");
        } else if (name == "Finished" && g_variant_is_of_type(parameters, G_VARIANT_TYPE("(uu)"))) {
            guint32 exit = 0, runtime = 0;
            g_variant_get(parameters, "(uu)", &exit, &runtime);
            self->finished(exit);
        } else if (name == "NameOwnerChanged" && g_variant_is_of_type(parameters, G_VARIANT_TYPE("(sss)"))) {
            const gchar *bus_name = nullptr, *old_owner = nullptr, *new_owner = nullptr;
            g_variant_get(parameters, "(&s&s&s)", &bus_name, &old_owner, &new_owner);
            // Compares the previous owner with the noted one. With owner_ ":1.42", a change from
            // ":1.42" to "" ends the installation, while one from "" to ":1.50" is ignored.
            if (self->owner_ == old_owner) self->finish(fail("the package service stopped during the installation"));
        }
    }

    void subscribe() {
        // A signal already queued when finish() unsubscribes may still arrive: each
        // subscription holds the transaction weakly, released when GDBus lets it go.
        auto weak = [this] { return new std::weak_ptr<Transaction>(weak_from_this()); };
        auto release = [](gpointer data) { delete static_cast<std::weak_ptr<Transaction>*>(data); };
        // The sender filter is the unique name and the path is this transaction's, so signals of
        // other transactions do not reach the handler. The null member lets both ErrorCode and
        // Finished through.
        transaction_signals_ = g_dbus_connection_signal_subscribe(
            connection_, owner_.c_str(), transaction_interface, nullptr, transaction_.c_str(), nullptr,
            G_DBUS_SIGNAL_FLAGS_NONE, on_signal, weak(), release);
        owner_signals_ = g_dbus_connection_signal_subscribe(
            connection_, "org.freedesktop.DBus", "org.freedesktop.DBus", "NameOwnerChanged", "/org/freedesktop/DBus",
            service, G_DBUS_SIGNAL_FLAGS_NONE, on_signal, weak(), release);
        // This handler gets a bare pointer, unlike the subscriptions. That holds because keep_
        // keeps the object alive until finish(), which disconnects the handler before it resets
        // keep_.
        closed_ = g_signal_connect(connection_, "closed",
                                   G_CALLBACK(+[](GDBusConnection*, gboolean, GError*, gpointer data) {
                                       static_cast<Transaction*>(data)->finish(
                                           fail("the connection to the system bus was lost"));
                                   }),
                                   this);
        // Alive while signals may come, until finish().
        keep_ = shared_from_this();
    }

    void hint() {
        auto self = shared_from_this();
        // A null second argument queries the locale without changing it. With "de_DE.UTF-8" the
        // hint becomes "locale=de_DE.UTF-8"; an empty or missing value falls back to "C".
        const char* messages = std::setlocale(LC_MESSAGES, nullptr);
        std::string locale = std::string("locale=") + (messages && *messages ? messages : "C");
        const gchar* hints[] = {"interactive=true", locale.c_str(), nullptr};
        call(connection_, owner_.c_str(), transaction_.c_str(), transaction_interface, "SetHints",
             g_variant_new("(^as)", hints), nullptr, call_timeout_ms, [self](GVariant* reply, std::string error) {
                 if (self->ended_) return;
                 if (!reply) return self->finish(fail("the package service refused the installation: " + error));
                 self->install();
             });
    }

    void install() {
        // G_MAXINT turns off the timeout of this call, which may wait on the password prompt; the
        // transaction's own timer is the bound. A successful reply only means the request was
        // accepted.
        auto self = shared_from_this();
        const gchar* files[] = {file_.c_str(), nullptr};
        // Flags 0: a local file is untrusted; PackageKit asks polkit (and so the user) first.
        call(connection_, owner_.c_str(), transaction_.c_str(), transaction_interface, "InstallFiles",
             g_variant_new("(t^as)", guint64{0}, files), nullptr, G_MAXINT, [self](GVariant* reply, std::string error) {
                 if (self->ended_) return;
                 if (!reply) self->finish(fail("the package service refused the installation: " + error));
                 // Otherwise the outcome comes as signals.
             });
    }

    void finished(unsigned exit) {
        // Success wins even if an ErrorCode came earlier. Otherwise the stored error text is
        // preferred to the bare exit code, since it says more. An exit of 2 without any ErrorCode,
        // for example, ends in the text "(exit 2)".
        if (exit == exit_success) return finish({});
        if (!error_.empty()) return finish(fail(error_));
        if (exit == exit_cancelled) return finish(fail("the installation was cancelled"));
        if (exit == exit_killed) return finish(fail("the package service's installation was killed"));
        finish(fail("the package service ended the installation without installing the update (exit " +
                    std::to_string(exit) + ")"));
    }

    void time_is_up() {
        if (ended_) return;
        // Cancel has to be queued before finish(), which gives the connection away. Without a
        // transaction path there is nothing to cancel. If the path is known but the owner is not
        // yet, the well-known name is used. The reply is of no interest.
        if (connection_ && !transaction_.empty())
            call(connection_, owner_.empty() ? service : owner_.c_str(), transaction_.c_str(), transaction_interface,
                 "Cancel", nullptr, nullptr, call_timeout_ms, [](GVariant*, std::string) {});
        // Whole minutes are named when there are any: 600 seconds gives "10 minutes", 45 seconds
        // gives 0 and so "45 seconds".
        const auto minutes = options_.time_limit.count() / 60;
        finish(fail("the package service did not finish the installation within " +
                    (minutes > 0 ? std::to_string(minutes) + " minutes"
                                 : std::to_string(options_.time_limit.count()) + " seconds")));
    }

    void finish(Expected<void> outcome) {
        // Several endings can compete, for instance Finished and the service leaving the bus; the
        // first one decides the outcome and later ones return here.
        if (ended_) return;
        ended_ = true;
        // Removing the timer destroys its shared pointer and keep_ is reset below; either could be
        // the last reference, so this one keeps the members valid to the end of the function.
        auto hold = shared_from_this();
        if (timeout_) g_source_remove(std::exchange(timeout_, 0));
        if (connection_) {
            if (transaction_signals_) g_dbus_connection_signal_unsubscribe(connection_, transaction_signals_);
            if (owner_signals_) g_dbus_connection_signal_unsubscribe(connection_, owner_signals_);
            if (closed_) g_signal_handler_disconnect(connection_, closed_);
            // The Cancel of a time limit goes out before the connection closes.
            close_connection(std::exchange(connection_, nullptr));
        }
        keep_.reset();
        // The callback runs last, when the timer, signals and connection are already let go.
        // Moving it out of the member means whatever it captured is released when this function
        // returns.
        PackageKitDone done = std::move(done_);
        if (done) done(std::move(outcome));
    }

    PackageKitOptions options_;
    std::string file_;
    PackageKitDone done_;
    // An owned reference from connect() until finish() passes it to close_connection(); null
    // before and after.
    GDBusConnection* connection_ = nullptr;
    std::string transaction_;
    std::string owner_;
    // Text of the latest ErrorCode signal, empty if none came.
    std::string error_;
    guint timeout_ = 0;
    guint transaction_signals_ = 0;
    guint owner_signals_ = 0;
    gulong closed_ = 0;
    // Checked first by the reply and signal handlers, because replies already under way still
    // arrive after the end.
    bool ended_ = false;
    // A deliberate reference to itself, set in subscribe(). While only signals are awaited, it is
    // what guarantees that the object exists; finish() must reset it or the object would leak.
    std::shared_ptr<Transaction> keep_;
};

}  // namespace

std::string packagekit_error_text(unsigned code, const std::string& details) {
    // PkErrorEnum: the codes a local installation meets, with PackageKit's own names.
    struct Name {
        unsigned code;
        const char* name;
    };
    static constexpr Name names[] = {
        {1, "oom"},
        {4, "internal-error"},
        {9, "package-already-installed"},
        {13, "dep-resolution-failed"},
        {16, "transaction-error"},
        {17, "transaction-cancelled"},
        {26, "cannot-get-lock"},
        {29, "local-install-failed"},
        {35, "file-conflicts"},
        {36, "package-conflicts"},
        {38, "invalid-package-file"},
        {39, "package-install-blocked"},
        {40, "package-corrupt"},
        {41, "all-packages-already-installed"},
        {42, "file-not-found"},
        {45, "incompatible-architecture"},
        {46, "no-space-on-device"},
        {48, "not-authorized"},
        {56, "package-failed-to-configure"},
        {58, "package-failed-to-install"},
    };
    // A code outside the table keeps its number: 5 gives "(error 5)", while 46 gives
    // "(no-space-on-device)". Refused authorisation and cancellation get sentences of their own,
    // and non-empty details are appended after a colon.
    std::string name = "error " + std::to_string(code);
    for (const auto& n : names)
        if (n.code == code) name = n.name;
    const std::string suffix = details.empty() ? "" : ": " + details;
    if (code == 48) return "the installation was not authorised" + suffix;
    if (code == 17) return "the installation was cancelled" + suffix;
    return "the package service could not install the update (" + name + ")" + suffix;
}

void probe_packagekit(const PackageKitOptions& options, PackageKitDone done) {
    on_loop([options, done = std::move(done)]() mutable {
        connect(options, [done = std::move(done)](GDBusConnection* connection, std::string error) mutable {
            if (!connection) return done(fail(std::move(error)));
            auto absent = [] { return fail("PackageKit is not on the system bus (neither running nor activatable)"); };
            // NameHasOwner does not start the service, so probing has no side effect. A running
            // service settles the question at once; a failed call is reported as a bus error, not
            // as an absent PackageKit.
            bus_call(connection, "NameHasOwner", g_variant_new("(s)", service), G_VARIANT_TYPE("(b)"),
                     [connection, done = std::move(done), absent](GVariant* reply, std::string error) mutable {
                         gboolean owned = FALSE;
                         if (reply) g_variant_get(reply, "(b)", &owned);
                         if (!reply || owned) {
                             close_connection(connection);
                             return done(reply ? Expected<void>() : fail("the system bus cannot be asked: " + error));
                         }
                         // Not running is still fine if the bus can start the service on demand. A
                         // failed reply here leaves `activatable` false and so counts as absent.
                         bus_call(connection, "ListActivatableNames", nullptr, G_VARIANT_TYPE("(as)"),
                                  [connection, done = std::move(done), absent](GVariant* reply, std::string) mutable {
                                      bool activatable = false;
                                      if (reply) {
                                          GVariantIter* names = nullptr;
                                          const gchar* name = nullptr;
                                          g_variant_get(reply, "(as)", &names);
                                          // The "&s" format borrows each name from the reply, so
                                          // there is nothing to free per item; the iterator itself
                                          // is allocated by g_variant_get and is freed below.
                                          while (g_variant_iter_loop(names, "&s", &name))
                                              activatable = activatable || std::string_view(name) == service;
                                          g_variant_iter_free(names);
                                      }
                                      close_connection(connection);
                                      done(activatable ? Expected<void>() : absent());
                                  });
                     });
        });
    });
}

void install_with_packagekit(const PackageKitOptions& options, std::string path, PackageKitDone done) {
    on_loop([options, path = std::move(path), done = std::move(done)]() mutable {
        // The local shared pointer is gone once start() returns; the references taken inside
        // start() carry the transaction on. It must be made by make_shared, because start() calls
        // shared_from_this().
        std::make_shared<Transaction>(options, std::move(path), std::move(done))->start();
    });
}

}  // namespace corvane::gtk
