// The PackageKit client against a PackageKit of the test's own on a private bus (a
// dbus-daemon started here): what it sends (one connection for the whole transaction, the
// interactive hint and the locale, flags 0 and the file), how it reads the outcome
// (success, polkit's refusal, the service leaving the bus, the time limit, which cancels),
// and the probe (owned, activatable, absent). The real PackageKit with its apt backend is
// the end-to-end suite's.
#include "shell/gtk/packagekit.h"

#include <gtest/gtest.h>

#include <gio/gio.h>
#include <glib/gstdio.h>
#include <signal.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/wait.h>

#include <cerrno>

#include <fstream>
#include <optional>
#include <string>
#include <vector>

namespace {

using corvane::Expected;
using corvane::gtk::PackageKitOptions;

// Drives the PackageKit client end to end inside one process. PrivateBus starts a daemon and
// yields its address, FakePackageKit takes the service's name there, and install or a probe hands
// the client that address and turns the main loop until the outcome callback fires. Client and
// fake share the thread's default main context, so nothing is answered unless iterate_until runs.
// The fake picks its two interfaces out of this XML by position: index 0 is the service, index 1
// the transaction, so their order must stay. GDBus itself rejects calls whose method or argument
// types the XML does not declare.
constexpr char introspection[] = R"(<node>
  <interface name="org.freedesktop.PackageKit">
    <method name="CreateTransaction"><arg type="o" direction="out"/></method>
  </interface>
  <interface name="org.freedesktop.PackageKit.Transaction">
    <method name="SetHints"><arg type="as" direction="in"/></method>
    <method name="InstallFiles"><arg type="t" direction="in"/><arg type="as" direction="in"/></method>
    <method name="Cancel"/>
  </interface>
</node>)";

// A private bus: dbus-daemon with a configuration of our own (a folder of service files
// included), ended by its pid.
class PrivateBus {
public:
    PrivateBus() {
        char tmpl[] = "/tmp/corvane-pk-bus-XXXXXX";
        dir_ = g_mkdtemp(tmpl) ? tmpl : "";
        services_ = dir_ + "/services";
        g_mkdir(services_.c_str(), 0700);
        // The temporary stream is destroyed at the end of this statement, so the configuration is
        // flushed and closed before the daemon is started to read it.
        std::ofstream(dir_ + "/bus.conf")
            << "<busconfig><type>session</type><listen>unix:dir=" << dir_ << "</listen><servicedir>" << services_
            << "</servicedir><auth>EXTERNAL</auth><policy context=\"default\"><allow user=\"*\"/>"
               "<allow send_destination=\"*\"/><allow receive_sender=\"*\"/><allow own=\"*\"/></policy></busconfig>";
        const std::string config = "--config-file=" + dir_ + "/bus.conf";
        // With --nofork the spawned pid is the daemon itself, which the destructor's kill and
        // waitpid depend on. --print-address=1 writes the chosen address to standard output, which
        // the spawn call connects to the pipe read below.
        const gchar* argv[] = {"dbus-daemon", "--nofork", "--print-address=1", config.c_str(), nullptr};
        gint out = -1;
        GError* error = nullptr;
        // It ends with this process, whatever becomes of the test (a direct child: no
        // intermediate process whose end would signal it).
        auto die_with_parent = [](gpointer) { prctl(PR_SET_PDEATHSIG, SIGTERM); };
        // G_SPAWN_DO_NOT_REAP_CHILD keeps the daemon as this process's own child, so the
        // destructor can wait for it; without the flag GLib would put an intermediate process in
        // between.
        if (!g_spawn_async_with_pipes(nullptr, const_cast<gchar**>(argv), nullptr,
                                      static_cast<GSpawnFlags>(G_SPAWN_SEARCH_PATH | G_SPAWN_DO_NOT_REAP_CHILD),
                                      die_with_parent, nullptr, &pid_, nullptr, &out, nullptr, &error)) {
            ADD_FAILURE() << "dbus-daemon: " << error->message;
            g_error_free(error);
            return;
        }
        // The pipe may come non-blocking: wait for the address line, at most 10 s.
        char c;
        // Only polls that time out are counted: 1000 of them at 10 ms each make the 10 s. Bytes
        // that arrive do not use up the allowance.
        for (int waited = 0; waited < 1000;) {
            ssize_t n = read(out, &c, 1);
            if (n == 1 && c == '\n') break;
            if (n == 1) {
                address_ += c;
                continue;
            }
            // Zero bytes means the daemon closed its end, so no more can come. EAGAIN (nothing
            // there yet) and EINTR (a signal came in) are the two errors worth another try.
            if (n == 0 || (errno != EAGAIN && errno != EINTR)) break;
            struct pollfd p = {out, POLLIN, 0};
            if (poll(&p, 1, 10) == 0) ++waited;
        }
        close(out);
        if (address_.empty()) ADD_FAILURE() << "dbus-daemon printed no address (errno " << errno << ")";
    }
    ~PrivateBus() {
        // pid_ starts at -1, and kill with -1 would signal every process the user may signal, so
        // this check must stay in front of it.
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            // Waits for the daemon to be gone, which leaves no zombie and keeps it from using the
            // folder while that is being removed.
            waitpid(pid_, nullptr, 0);
            g_spawn_close_pid(pid_);
        }
        g_autofree gchar* command = g_strdup_printf("rm -rf '%s'", dir_.c_str());
        (void)system(command);
    }
    const std::string& address() const { return address_; }
    // Makes `name` activatable (a service file whose program is never run here).
    void add_service(const std::string& name) {
        std::ofstream(services_ + "/" + name + ".service") << "[D-BUS Service]\nName=" << name << "\nExec=/bin/false\n";
    }

private:
    std::string dir_, services_, address_;
    GPid pid_ = -1;
};

// Opens a connection of its own rather than the process's shared one, so each caller has a
// separate unique name on the bus. The caller owns the returned reference; on failure the test is
// marked failed and null is returned.
GDBusConnection* connect(const std::string& address) {
    GError* error = nullptr;
    GDBusConnection* c = g_dbus_connection_new_for_address_sync(
        address.c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &error);
    if (!c) {
        ADD_FAILURE() << error->message;
        g_error_free(error);
    }
    return c;
}

// Runs the default main context until `done` holds, at most `seconds`.
bool iterate_until(const std::function<bool()>& done, int seconds = 10) {
    // Widened before the multiplication, which is then done in 64 bits: 10 seconds become
    // 10,000,000 microseconds.
    gint64 deadline = g_get_monotonic_time() + gint64{seconds} * G_USEC_PER_SEC;
    while (!done() && g_get_monotonic_time() < deadline) g_main_context_iteration(nullptr, FALSE), g_usleep(1000);
    // Asks once more, so a condition met by the very last turn of the loop still counts.
    return done();
}

// The test's PackageKit: owns the name on its own connection and answers as `behaviour`
// says once InstallFiles is called.
class FakePackageKit {
public:
    enum class Behaviour { succeed, refuse, leave, never };

    // The object is registered before the name is requested, so whoever finds the name owned also
    // finds the object. Its calls are dispatched on the main context of this thread, never beside
    // the test's own code, so the recorded fields need no lock.
    FakePackageKit(const std::string& address, Behaviour behaviour) : behaviour_(behaviour) {
        connection_ = connect(address);
        info_ = g_dbus_node_info_new_for_xml(introspection, nullptr);
        if (!connection_) return;
        static const GDBusInterfaceVTable vtable = {on_call, nullptr, nullptr, {}};
        g_dbus_connection_register_object(connection_, "/org/freedesktop/PackageKit", info_->interfaces[0], &vtable,
                                          this, nullptr, nullptr);
        GError* error = nullptr;
        GVariant* r = g_dbus_connection_call_sync(connection_, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                  "org.freedesktop.DBus", "RequestName",
                                                  g_variant_new("(su)", "org.freedesktop.PackageKit", 4u),
                                                  nullptr, G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &error);
        if (r) g_variant_unref(r);
        else ADD_FAILURE() << error->message;
    }
    ~FakePackageKit() {
        g_dbus_connection_close_sync(connection_, nullptr, nullptr);
        g_object_unref(connection_);
        g_dbus_node_info_unref(info_);
    }

    std::vector<std::string> senders;  // of every call, in order
    // Filled by on_call from the arguments of SetHints and InstallFiles.
    std::vector<std::string> hints, files;
    // Stays empty until InstallFiles arrives, which tells flags of 0 apart from no call.
    std::optional<guint64> flags;
    bool cancelled = false;

private:
    static void on_call(GDBusConnection* connection, const gchar* sender, const gchar* path, const gchar*,
                        const gchar* method, GVariant* parameters, GDBusMethodInvocation* invocation, gpointer data) {
        auto* self = static_cast<FakePackageKit*>(data);
        // The sender is the unique name of the calling connection, so equal entries mean that the
        // calls came over the same connection.
        self->senders.push_back(sender);
        std::string_view m = method;
        if (m == "CreateTransaction") {
            static const GDBusInterfaceVTable vtable = {on_call, nullptr, nullptr, {}};
            // The transaction object is served by this same handler and must exist before the
            // reply gives out its path, since the client may call it straight away.
            g_dbus_connection_register_object(connection, "/1_test", self->info_->interfaces[1], &vtable, self,
                                              nullptr, nullptr);
            g_dbus_method_invocation_return_value(invocation, g_variant_new("(o)", "/1_test"));
            return;
        }
        if (m == "SetHints") {
            // The format borrows the strings from parameters and allocates only the array, so
            // g_autofree releases just that array and emplace_back makes the copies that outlive
            // the call.
            g_autofree const gchar** hints = nullptr;
            g_variant_get(parameters, "(^a&s)", &hints);
            for (auto** h = hints; h && *h; ++h) self->hints.emplace_back(*h);
        } else if (m == "InstallFiles") {
            guint64 flags = 0;
            g_autofree const gchar** files = nullptr;
            g_variant_get(parameters, "(t^a&s)", &flags, &files);
            self->flags = flags;
            for (auto** f = files; f && *f; ++f) self->files.emplace_back(*f);
        } else if (m == "Cancel") {
            self->cancelled = true;
        }
        // SetHints, InstallFiles and Cancel all get an empty reply. For InstallFiles it goes out
        // before any signal, and as messages on one connection keep their order, the client sees
        // the reply first.
        g_dbus_method_invocation_return_value(invocation, nullptr);
        if (m != "InstallFiles") return;
        // Without a destination the signal is broadcast. The path is the one InstallFiles was
        // called on, so it comes from the transaction's object.
        auto emit = [&](const char* name, GVariant* args) {
            g_dbus_connection_emit_signal(connection, nullptr, path, "org.freedesktop.PackageKit.Transaction", name,
                                          args, nullptr);
        };
        switch (self->behaviour_) {
            case Behaviour::succeed: emit("Finished", g_variant_new("(uu)", 1u, 10u)); break;
            case Behaviour::refuse:
                // The text goes out ahead of Finished, which carries only numbers; the client's
                // error message is expected to include it.
                emit("ErrorCode", g_variant_new("(us)", 48u, "Failed to obtain authentication."));
                emit("Finished", g_variant_new("(uu)", 2u, 10u));
                break;
            case Behaviour::leave:
                // Gives up the name but keeps the connection open, so the client can learn of the
                // loss only from the bus and never gets a Finished signal.
                g_variant_unref(g_dbus_connection_call_sync(connection, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                            "org.freedesktop.DBus", "ReleaseName",
                                                            g_variant_new("(s)", "org.freedesktop.PackageKit"), nullptr,
                                                            G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr));
                break;
            case Behaviour::never: break;
        }
    }

    Behaviour behaviour_;
    GDBusConnection* connection_ = nullptr;
    GDBusNodeInfo* info_ = nullptr;
};

// An empty result means no answer came within iterate_until's 10 seconds, which differs from an
// answer that is an error. Callers therefore check both levels.
std::optional<Expected<void>> install(const PackageKitOptions& options, const std::string& path) {
    std::optional<Expected<void>> outcome;
    corvane::gtk::install_with_packagekit(options, path, [&](Expected<void> r) { outcome = std::move(r); });
    EXPECT_TRUE(iterate_until([&] { return outcome.has_value(); })) << "no outcome";
    return outcome;
}

TEST(PackageKit, InstallSendsOneInteractiveUntrustedTransactionOnOneConnection) {
    PrivateBus bus;
    FakePackageKit pk(bus.address(), FakePackageKit::Behaviour::succeed);
    auto outcome = install({bus.address()}, "/tmp/Corvane-0.2.0-updater-abc123/Corvane-0.2.0-installer.deb");
    ASSERT_TRUE(outcome && outcome->has_value()) << (outcome ? outcome->error().message : "none");
    // The exact count also shows that no Cancel followed the success, and it guards the indexing
    // below.
    ASSERT_EQ(pk.senders.size(), 3u);  // CreateTransaction, SetHints, InstallFiles
    EXPECT_EQ(pk.senders[0], pk.senders[1]);
    EXPECT_EQ(pk.senders[1], pk.senders[2]);
    ASSERT_EQ(pk.hints.size(), 2u);
    EXPECT_EQ(pk.hints[0], "interactive=true");
    // The locale's value depends on the environment the test runs in, so only the key is compared.
    EXPECT_TRUE(pk.hints[1].starts_with("locale=")) << pk.hints[1];
    EXPECT_EQ(pk.flags, guint64{0});
    EXPECT_EQ(pk.files, (std::vector<std::string>{"/tmp/Corvane-0.2.0-updater-abc123/Corvane-0.2.0-installer.deb"}));
}

TEST(PackageKit, FailuresAreTold) {
    struct Case {
        FakePackageKit::Behaviour behaviour;
        const char* error;
    } cases[] = {
        {FakePackageKit::Behaviour::refuse, "the installation was not authorised: Failed to obtain authentication."},
        {FakePackageKit::Behaviour::leave, "the package service stopped during the installation"},
        {FakePackageKit::Behaviour::never, "the package service did not finish the installation within 2 seconds"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.error);
        // Each case has a fresh daemon, so no name or object is left from the one before. The bus
        // is declared first and thus destroyed last: the fake disconnects while the daemon still
        // runs.
        PrivateBus bus;
        FakePackageKit pk(bus.address(), c.behaviour);
        // The limit of 2 seconds appears in the expected text and must stay below the 10 seconds
        // install waits, or the client's own timeout would not be seen.
        PackageKitOptions options{bus.address(), std::chrono::seconds(2)};
        auto outcome = install(options, "/tmp/x.deb");
        ASSERT_TRUE(outcome && !outcome->has_value());
        EXPECT_EQ(outcome->error().message, c.error);
        if (c.behaviour == FakePackageKit::Behaviour::never) {
            // The transaction is cancelled when the time is up.
            EXPECT_TRUE(iterate_until([&] { return pk.cancelled; }, 5));
        }
    }
    // No PackageKit at all.
    PrivateBus bus;
    // This bus has neither an owner of the name nor a service file for it, so creating the
    // transaction fails. Only the start of the message is compared, as the rest gives the
    // underlying cause.
    auto outcome = install({bus.address()}, "/tmp/x.deb");
    ASSERT_TRUE(outcome && !outcome->has_value());
    EXPECT_TRUE(outcome->error().message.starts_with("the package service could not start a transaction: "))
        << outcome->error().message;
}

TEST(PackageKit, ProbeFindsARunningOrActivatableServiceAndActivatesNothing) {
    auto probe = [](const std::string& address) {
        std::optional<Expected<void>> outcome;
        corvane::gtk::probe_packagekit({address}, [&](Expected<void> r) { outcome = std::move(r); });
        EXPECT_TRUE(iterate_until([&] { return outcome.has_value(); }));
        // A missing answer becomes an ordinary error, so the checks below fail on it instead of
        // reading an empty optional.
        return outcome.value_or(corvane::fail("no answer"));
    };
    PrivateBus bus;
    auto absent = probe(bus.address());
    ASSERT_FALSE(absent);
    EXPECT_EQ(absent.error().message, "PackageKit is not on the system bus (neither running nor activatable)");
    bus.add_service("org.freedesktop.PackageKit");
    // dbus-daemon reads its service folder again when asked.
    GDBusConnection* c = connect(bus.address());
    g_variant_unref(g_dbus_connection_call_sync(c, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                "org.freedesktop.DBus", "ReloadConfig", nullptr, nullptr,
                                                G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr));
    EXPECT_TRUE(probe(bus.address()));
    // Its program (/bin/false) was not started: the name still has no owner.
    GVariant* owned = g_dbus_connection_call_sync(c, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                  "org.freedesktop.DBus", "NameHasOwner",
                                                  g_variant_new("(s)", "org.freedesktop.PackageKit"), nullptr,
                                                  G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
    // Starts as TRUE, the opposite of what is expected, so the check passes only on a value read
    // from the reply.
    gboolean has_owner = TRUE;
    g_variant_get(owned, "(b)", &has_owner);
    g_variant_unref(owned);
    EXPECT_FALSE(has_owner);
    g_object_unref(c);

    // The other way to be found: here the name has a running owner and no service file.
    PrivateBus other;
    FakePackageKit pk(other.address(), FakePackageKit::Behaviour::succeed);
    EXPECT_TRUE(probe(other.address()));
    EXPECT_TRUE(pk.senders.empty());  // asked the bus, not PackageKit
    // No socket exists at this path, so the connection itself fails, which the probe must tell
    // apart from a bus without PackageKit.
    auto unreachable = probe("unix:path=/nonexistent/bus");
    ASSERT_FALSE(unreachable);
    EXPECT_TRUE(unreachable.error().message.starts_with("the system bus cannot be reached: ")) << unreachable.error().message;
}

}  // namespace
