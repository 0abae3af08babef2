// The shared web engine: context, schemes, extension, certificate trust (see engine.h).
#define G_LOG_DOMAIN "corvane"
#include "shell/gtk/engine.h"

#include "base/languages.h"
#include "shell/gtk/rendering.h"
#include "shell/gtk/web_extension/protocol.h"
#include "shell/gtk/wire.h"

#include <gmodule.h>

#include <array>
#include <optional>
#include <cstring>
#include <utility>
#include <vector>

namespace corvane::gtk {

namespace {

GQuark shell_error_quark() { return g_quark_from_static_string("corvane-shell"); }

void finish_with_error(WebKitURISchemeRequest* request, const char* text) {
    GError* error = g_error_new_literal(shell_error_quark(), 1, text);
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
}

std::string path_join(const std::string& a, const std::string& b) {
    char* joined = g_build_filename(a.c_str(), b.c_str(), nullptr);
    std::string out = joined;
    g_free(joined);
    return out;
}

std::string executable_dir() {
    char* exe = g_file_read_link("/proc/self/exe", nullptr);
    if (!exe) return {};
    char* dir = g_path_get_dirname(exe);
    std::string out = dir;
    g_free(dir);
    g_free(exe);
    return out;
}

// The folder holding the web-process extension: beside the executable in the build tree,
// under the library folder once installed. The module must load: without it no top-level
// navigation would be guarded, so a missing or broken one stops start-up.
Expected<std::string> find_extension_dir() {
    const std::string exe_dir = executable_dir();
    const std::array<std::string, 2> candidates = {
        path_join(exe_dir, "web-extensions"),
        path_join(exe_dir, CORVANE_EXTENSION_DIR_FROM_BIN),
    };
    for (const auto& dir : candidates) {
        const std::string file = path_join(dir, extension::module_file);
        if (!g_file_test(file.c_str(), G_FILE_TEST_IS_REGULAR)) continue;
        GModule* module = g_module_open(file.c_str(), GModuleFlags(G_MODULE_BIND_LAZY | G_MODULE_BIND_LOCAL));
        if (!module) return fail("the web-process extension cannot be loaded: " + std::string(g_module_error()));
        gpointer entry = nullptr;
        bool found = g_module_symbol(module, "webkit_web_extension_initialize_with_user_data", &entry);
        g_module_close(module);
        if (!found) return fail("the web-process extension has no entry point: " + file);
        return dir;
    }
    return fail("the web-process extension was not found beside " + exe_dir);
}

void finish_with_body(WebKitURISchemeRequest* request, const std::string& body,
                      const char* content_type, int status,
                      std::initializer_list<std::pair<const char*, std::string>> headers) {
    GBytes* bytes = g_bytes_new(body.data(), body.size());
    auto stream = GObjectPtr<GInputStream>::adopt(g_memory_input_stream_new_from_bytes(bytes));
    g_bytes_unref(bytes);
    auto response = GObjectPtr<WebKitURISchemeResponse>::adopt(
        webkit_uri_scheme_response_new(stream.get(), static_cast<gint64>(body.size())));
    webkit_uri_scheme_response_set_status(response.get(), static_cast<guint>(status), nullptr);
    webkit_uri_scheme_response_set_content_type(response.get(), content_type);
    SoupMessageHeaders* h = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    for (const auto& [name, value] : headers)
        if (!value.empty()) soup_message_headers_append(h, name, value.c_str());
    webkit_uri_scheme_response_set_http_headers(response.get(), h);   // takes the headers
    webkit_uri_scheme_request_finish_with_response(request, response.get());
}

// One bridge call waiting for its answer. The reply is touched only on the event-loop
// thread; the answer may come from any thread and is carried there.
struct PendingCall {
    PendingCall(EventLoop* l, WebKitScriptMessageReply* r, JSCContext* c, std::shared_ptr<std::size_t> count)
        : loop(l), reply(webkit_script_message_reply_ref(r)), context(GObjectPtr<JSCContext>::ref(c)),
          in_flight(std::move(count)) {
        ++*in_flight;
    }
    PendingCall(const PendingCall&) = delete;
    PendingCall& operator=(const PendingCall&) = delete;
    ~PendingCall() {
        if (!reply) return;
        // Only when the loop ended with the call unanswered: the engine's objects must not be
        // released from another thread, and the process is ending, so they are left alone.
        if (!loop->on_loop_thread()) {
            (void)context.release();
            return;   // the reply is left as it is
        }
        webkit_script_message_reply_unref(reply);
    }
    void finish(const std::string& body) {
        --*in_flight;
        JSCValue* value = jsc_value_new_string(context.get(), body.c_str());
        webkit_script_message_reply_return_value(reply, value);
        g_object_unref(value);
        webkit_script_message_reply_unref(std::exchange(reply, nullptr));
    }

    EventLoop* loop;
    WebKitScriptMessageReply* reply;
    GObjectPtr<JSCContext> context;
    std::shared_ptr<std::size_t> in_flight;   // the window's unanswered calls (loop thread)
};

}  // namespace

Engine::Engine(EventLoop& loop, const shell::ShellConfig& config)
    : loop_(loop), config_(config), assets_(wire::asset_origin()), policy_{config.site_hosts, assets_} {}

Engine::~Engine() = default;

void Engine::choose_rendering() {
    const auto apply = [](WebKitSettings* settings, Acceleration choice) {
        if (choice == Acceleration::never)
            webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    };
    std::string warning;
    if (auto fixed = acceleration_without_renderer(RenderingEnvironment::from_process(), &warning)) {
        apply(settings_.get(), *fixed);
        g_debug("rendering: acceleration %s, by the environment",
                *fixed == Acceleration::never ? "never" : "the engine's default");
        return;
    }
    if (!warning.empty()) g_warning("%s", warning.c_str());
    const gint64 asked = g_get_monotonic_time();
    renderer_query_.emplace(loop_, [this, asked, apply](std::optional<std::string> renderer) {
        const Acceleration choice = acceleration_for_renderer(renderer);
        apply(settings_.get(), choice);
        g_debug("rendering: GL renderer %s, acceleration %s (known after %.1f ms, %s)",
                renderer ? renderer->c_str() : "(none)",
                choice == Acceleration::never ? "never" : "the engine's default",
                static_cast<double>(g_get_monotonic_time() - asked) / 1000.0,
                loaded_once_ ? "after the first page load" : "before the first page load");
    });
}

Expected<std::unique_ptr<Engine>> Engine::create(EventLoop& loop, const shell::ShellConfig& config) {
    auto dir = find_extension_dir();
    if (!dir) return std::unexpected(dir.error());

    std::unique_ptr<Engine> engine(new Engine(loop, config));
    const std::string data_dir = path_join(g_get_user_data_dir(), config.app_id);
    const std::string cache_dir = path_join(g_get_user_cache_dir(), config.app_id);
    auto manager = GObjectPtr<WebKitWebsiteDataManager>::adopt(webkit_website_data_manager_new(
        "base-data-directory", data_dir.c_str(), "base-cache-directory", cache_dir.c_str(), nullptr));
    engine->context_ = GObjectPtr<WebKitWebContext>::adopt(
        webkit_web_context_new_with_website_data_manager(manager.get()));
    WebKitWebContext* context = engine->context_.get();

    // The user's languages as BCP 47 tags, before the first load: left to itself the engine
    // hands pages the process locale's name ("C" under LANG=C.UTF-8), which Intl refuses.
    const std::vector<std::string> languages =
        preferred_languages([](const char* name) -> std::optional<std::string> {
            const char* value = g_getenv(name);
            if (!value) return std::nullopt;
            return std::string(value);
        });
    std::vector<const char*> language_list;
    for (const std::string& tag : languages) language_list.push_back(tag.c_str());
    language_list.push_back(nullptr);
    webkit_web_context_set_preferred_languages(context, language_list.data());

    // Cookies survive a restart like the pages' local storage does.
    const std::string cookies = path_join(data_dir, "cookies.sqlite");
    webkit_cookie_manager_set_persistent_storage(webkit_web_context_get_cookie_manager(context),
                                                 cookies.c_str(),
                                                 WEBKIT_COOKIE_PERSISTENT_STORAGE_SQLITE);

    // The guard in every web process, given the asset origin and the site hosts before the
    // first page loads.
    webkit_web_context_set_web_extensions_directory(context, dir->c_str());
    const auto& a = engine->assets_;
    GVariantBuilder hosts;
    g_variant_builder_init(&hosts, G_VARIANT_TYPE_STRING_ARRAY);
    for (const std::string& host : config.site_hosts) g_variant_builder_add(&hosts, "s", host.c_str());
    webkit_web_context_set_web_extensions_initialization_user_data(
        context, g_variant_new(extension::init_data_type, a.scheme.c_str(), a.http_host.c_str(),
                               a.fallback_url.c_str(), &hosts));

    WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
    // Secure, so the asset pages are secure contexts; local, so that no remote page can load
    // anything of it (a frame, a script, a style sheet): only the program itself navigates
    // there.
    webkit_security_manager_register_uri_scheme_as_secure(security, wire::asset_scheme);
    webkit_security_manager_register_uri_scheme_as_local(security, wire::asset_scheme);
    webkit_web_context_register_uri_scheme(context, wire::asset_scheme, &Engine::on_asset_request,
                                           engine.get(), nullptr);
    webkit_web_context_register_uri_scheme(context, extension::refused_scheme,
                                           &Engine::on_refused_request, engine.get(), nullptr);

    // A configured certificate is trusted for its hosts alone; nothing else is trusted beyond
    // the system's store.
    if (!config.trusted_certificate.empty()) {
        GError* error = nullptr;
        GTlsCertificate* cert = g_tls_certificate_new_from_file(config.trusted_certificate.c_str(), &error);
        if (!cert) {
            std::string text = "the test certificate cannot be loaded: " +
                               (error ? std::string(error->message) : config.trusted_certificate);
            g_clear_error(&error);
            return fail(text);
        }
        for (const std::string& host : config.trusted_certificate_hosts)
            webkit_web_context_allow_tls_certificate_for_host(context, cert, host.c_str());
        g_object_unref(cert);
    }

    engine->settings_ = GObjectPtr<WebKitSettings>::adopt(webkit_settings_new_with_settings(
        // The engine's own pop-up rule stays: window.open() needs the user's gesture, so no
        // script (a third-party frame's included) sends addresses outside or opens chart
        // windows without a click. What passes reaches the new-window rule.
        "javascript-can-open-windows-automatically", FALSE,
        "enable-developer-extras", FALSE,
        "enable-back-forward-navigation-gestures", FALSE,
        nullptr));
    engine->choose_rendering();
    return engine;
}

void Engine::load_finished() {
    if (loaded_once_) return;
    loaded_once_ = true;
    if (config_.first_load_finished) {
        try {
            config_.first_load_finished();
        } catch (...) {
        }
    }
}

void Engine::on_asset_request(WebKitURISchemeRequest* request, gpointer self) {
    try {
        static_cast<Engine*>(self)->serve_asset(request);
    } catch (...) {
        finish_with_error(request, "the asset could not be served");
    }
}

void Engine::on_refused_request(WebKitURISchemeRequest* request, gpointer) {
    finish_with_error(request, "navigation refused");
}

void Engine::serve_asset(WebKitURISchemeRequest* request) {
    const char* path = webkit_uri_scheme_request_get_path(request);
    if (!asset_handler_) return finish_with_error(request, "no asset handler");
    shell::AssetResponse answer = asset_handler_(path && *path ? path : "/");
    // Served exactly as the handler answers, policy included.
    finish_with_body(request, answer.body, answer.content_type.c_str(), answer.status,
                     {{"Content-Security-Policy", answer.content_security_policy}});
}

void Engine::deliver_bridge_call(const std::string& label, JSCValue* message,
                                 WebKitScriptMessageReply* raw_reply) {
    // Counted per window label on the loop thread; the count outlives the window's calls.
    auto& count = in_flight_[label];
    if (!count) count = std::make_shared<std::size_t>(0);
    const bool over_limit = *count >= wire::max_calls_in_flight;
    auto pending = std::make_shared<PendingCall>(&loop_, raw_reply, jsc_value_get_context(message), count);
    try {
        std::string text;
        if (jsc_value_is_string(message)) {
            char* chars = jsc_value_to_string(message);
            text = chars ? chars : "";
            g_free(chars);
        }
        auto call = wire::parse_bridge_request(text);
        if (!call) return pending->finish(wire::answer_body(call.error().id, false, call.error().message));
        if (over_limit) return pending->finish(wire::answer_body(call->id, false, wire::too_many_calls));
        EventLoop* loop = &loop_;
        shell::Reply reply([pending, loop, id = call->id](bool ok, nlohmann::json value) {
            std::string body = wire::answer_body(id, ok, value);
            if (loop->on_loop_thread()) return pending->finish(body);
            (void)loop->post([pending, body = std::move(body)] { pending->finish(body); });
        });
        if (!bridge_) return reply.reject("Command " + call->command + " not found");
        try {
            bridge_(shell::BridgeCall{std::move(call->command), nlohmann::json::object(), label,
                                      wire::calling_page(call->origin, call->top_level, assets_), reply,
                                      std::move(call->args_text)});
        } catch (...) {
            // The call is answered once all the same; a later answer is ignored by the Reply.
            reply.reject("the bridge call failed");
        }
    } catch (...) {
        if (pending->reply) pending->finish(wire::answer_body(nullptr, false, "the bridge call failed"));
    }
}

}  // namespace corvane::gtk
