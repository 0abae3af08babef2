// The web engine as the program's windows share it: one WebKitWebContext with the program's
// own data folders (named after the configuration's app id), the two schemes the shell serves (the asset origin and the
// refused-navigation sink), the web-process extension that guards top-level documents, the
// certificate trust the configuration asks for, the WebKitSettings every view uses, and the native end of
// the bridge.
//
// Threads: created and used on the event-loop thread. Scheme requests and bridge calls arrive
// there; bridge answers may come from any thread and are carried back to it.
#pragma once

#include "base/error.h"
#include "shell/bridge.h"
#include "shell/gtk/event_loop.h"
#include "shell/gtk/gobject_ptr.h"
#include "shell/gtk/rendering.h"
#include "shell/navigation_rule.h"
#include "shell/shell.h"

#include <webkit2/webkit2.h>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace corvane::gtk {

class Engine {
public:
    // Keeps a reference to `config`, which outlives the engine (the shell owns both).
    static Expected<std::unique_ptr<Engine>> create(EventLoop& loop, const shell::ShellConfig& config);
    ~Engine();
    Engine(const Engine&) = delete;
    Engine& operator=(const Engine&) = delete;

    WebKitWebContext* context() const { return context_.get(); }
    WebKitSettings* settings() const { return settings_.get(); }
    const shell::AssetOrigin& asset_origin() const { return assets_; }
    // The navigation policy of every window: the configuration's site hosts and the asset
    // origin (shell/navigation_rule.h).
    const shell::NavigationPolicy& navigation_policy() const { return policy_; }
    // Told of every finished page load; tells the configuration's observer of the first one.
    // Loop thread.
    void load_finished();

    // One message of a document's relay (see wire.h) from the window labelled `label`; answered
    // through `reply` exactly once. Loop thread.
    void deliver_bridge_call(const std::string& label, JSCValue* message,
                             WebKitScriptMessageReply* reply);

    // Installed once before the loop runs; called on the event-loop thread.
    void set_bridge_handler(shell::BridgeHandler handler) { bridge_ = std::move(handler); }
    void set_asset_handler(shell::AssetHandler handler) { asset_handler_ = std::move(handler); }

private:
    Engine(EventLoop& loop, const shell::ShellConfig& config);

    static void on_asset_request(WebKitURISchemeRequest* request, gpointer self);
    static void on_refused_request(WebKitURISchemeRequest* request, gpointer self);
    void serve_asset(WebKitURISchemeRequest* request);
    // The views' hardware-acceleration policy from the environment, or from the GL renderer
    // once the query started here answers (rendering.h). Loop thread.
    void choose_rendering();

    EventLoop& loop_;
    const shell::ShellConfig& config_;
    bool loaded_once_ = false;   // loop thread
    shell::AssetOrigin assets_;
    shell::NavigationPolicy policy_;
    shell::BridgeHandler bridge_;
    // Unanswered bridge calls per window label (loop thread), for the in-flight bound.
    std::map<std::string, std::shared_ptr<std::size_t>, std::less<>> in_flight_;
    shell::AssetHandler asset_handler_;
    GObjectPtr<WebKitWebContext> context_;
    GObjectPtr<WebKitSettings> settings_;
    // The GL renderer query (loop thread); its thread is not waited for when the engine goes,
    // and its answer reaches the engine only while the engine lives.
    std::optional<RendererQuery> renderer_query_;
};

}  // namespace corvane::gtk
