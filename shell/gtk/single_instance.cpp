// The instance guard on the session bus (see single_instance.h).
#define G_LOG_DOMAIN "corvane"
#include "shell/gtk/single_instance.h"

#include <cstdio>
#include <unistd.h>
#include <utility>

namespace corvane::gtk {

namespace {

// A GApplication that adds the launcher's activation token to what a later launch sends, so the
// receiving instance may raise its window (focus-stealing prevention lets a window come forward
// only with the launcher's token or startup id). GtkApplication would do the same, but it needs
// a display at registration and a later launch must work without one.
struct CorvaneApplication {
    GApplication parent;
};
struct CorvaneApplicationClass {
    GApplicationClass parent_class;
};

GType corvane_application_get_type();
G_DEFINE_TYPE(CorvaneApplication, corvane_application, G_TYPE_APPLICATION)

void add_token(GVariantBuilder* builder, const char* key, const char* variable) {
    const char* value = g_getenv(variable);
    if (value && *value && g_utf8_validate(value, -1, nullptr))
        g_variant_builder_add(builder, "{sv}", key, g_variant_new_string(value));
}

void corvane_application_add_platform_data(GApplication* app, GVariantBuilder* builder) {
    G_APPLICATION_CLASS(corvane_application_parent_class)->add_platform_data(app, builder);
    add_token(builder, "activation-token", "XDG_ACTIVATION_TOKEN");
    add_token(builder, "desktop-startup-id", "DESKTOP_STARTUP_ID");
}

void corvane_application_class_init(CorvaneApplicationClass* klass) {
    G_APPLICATION_CLASS(klass)->add_platform_data = corvane_application_add_platform_data;
}

void corvane_application_init(CorvaneApplication*) {}

std::string lookup_string(GVariant* dict, const char* key) {
    if (!dict) return {};
    const char* value = nullptr;
    if (g_variant_lookup(dict, key, "&s", &value) && value) return value;
    return {};
}

bool is_timeout(const GError* error) {
    return g_error_matches(error, G_IO_ERROR, G_IO_ERROR_TIMED_OUT) ||
           g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_NO_REPLY) ||
           g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_TIMEOUT) ||
           g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_TIMED_OUT);
}

}  // namespace

SingleInstance::SingleInstance(EventLoop& loop, std::string app_id, std::string product_name,
                               std::vector<std::string> args, std::function<void(std::string)> on_token)
    : loop_(loop), app_id_(std::move(app_id)), product_name_(std::move(product_name)),
      args_(std::move(args)), on_token_(std::move(on_token)) {}

SingleInstance::~SingleInstance() {
    if (app_) {
        if (handler_) g_signal_handler_disconnect(app_, handler_);
        g_object_unref(app_);
    }
}

std::expected<shell::InstanceClaim, shell::GuardError> SingleInstance::claim() {
    if (claimed_) return std::unexpected(shell::GuardError{shell::GuardFailure::failed,
                                                           "the instance guard was claimed twice"});
    claimed_ = true;
    app_ = G_APPLICATION(g_object_new(corvane_application_get_type(), "application-id",
                                      app_id_.c_str(), "flags",
                                      G_APPLICATION_HANDLES_COMMAND_LINE, nullptr));
    handler_ = g_signal_connect(app_, "command-line", G_CALLBACK(&SingleInstance::on_command_line),
                                this);

    GError* error = nullptr;
    if (!g_application_register(app_, nullptr, &error)) {
        shell::GuardError failure;
        if (is_timeout(error)) {
            failure.code = shell::GuardFailure::primary_not_answering;
            failure.message = product_name_ + " is already running but does not answer (" +
                              std::string(error->message) +
                              "); it was not started a second time. End the running " +
                              product_name_ + " and start it again.";
        } else {
            failure.message = "the single-instance check failed: " +
                              std::string(error ? error->message : "unknown error");
        }
        g_clear_error(&error);
        return std::unexpected(std::move(failure));
    }

    shell::InstanceClaim claim;
    if (!g_application_get_is_remote(app_)) {
        primary_ = g_application_get_dbus_connection(app_) != nullptr;
        // Without a session bus GApplication registers nothing and runs alone.
        if (!primary_) {
            claim.role = shell::InstanceRole::unguarded;
            const char* program = g_get_prgname();
            claim.notice = std::string(program ? program : product_name_) +
                           ": no session bus, so this instance runs unguarded: later launches "
                           "and deep links will start separate instances";
        }
        return claim;
    }

    // A receiving instance runs: g_application_run sends this launch's command line with the
    // working directory and token (the remote side of HANDLES_COMMAND_LINE) and returns the
    // receiving instance's answer.
    std::vector<char*> argv;
    for (auto& a : args_) argv.push_back(a.data());
    argv.push_back(nullptr);
    claim.role = shell::InstanceRole::handed_over;
    claim.exit_code = g_application_run(app_, static_cast<int>(args_.size()), argv.data());
    return claim;
}

void SingleInstance::release() {
    if (!primary_) return;
    primary_ = false;
    GDBusConnection* bus = g_application_get_dbus_connection(app_);
    if (!bus) return;
    GVariant* answer = g_dbus_connection_call_sync(
        bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "ReleaseName",
        g_variant_new("(s)", app_id_.c_str()), G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, 2000,
        nullptr, nullptr);
    if (answer) g_variant_unref(answer);
}

int SingleInstance::on_command_line(GApplication*, GApplicationCommandLine* line, gpointer data) {
    auto* self = static_cast<SingleInstance*>(data);
    shell::Launch launch;
    int argc = 0;
    gchar** argv = g_application_command_line_get_arguments(line, &argc);
    for (int i = 0; i < argc; ++i) launch.args.emplace_back(argv[i]);
    g_strfreev(argv);
    if (const char* cwd = g_application_command_line_get_cwd(line)) launch.cwd = cwd;
    if (GVariant* platform = g_application_command_line_get_platform_data(line)) {
        launch.activation_token = lookup_string(platform, "activation-token");
        if (launch.activation_token.empty())
            launch.activation_token = lookup_string(platform, "desktop-startup-id");
        g_variant_unref(platform);
    }
    g_debug("hand-over from a later launch: %d argument(s), cwd %s", argc - 1,
            launch.cwd.empty() ? "(none)" : launch.cwd.c_str());
    // Behind whatever is queued already (the setup step first), so the callback never runs
    // before the program is set up. The later launch is answered at once: taken.
    if (self->hand_over_) {
        (void)self->loop_.post([self, launch = std::move(launch)] {
            if (self->on_token_) self->on_token_(launch.activation_token);
            self->hand_over_(launch);
        });
    }
    return 0;
}

}  // namespace corvane::gtk
