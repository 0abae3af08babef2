// Port: the page bridge. A page calls a native command through the invoke function the shell
// publishes in every document of the program's windows, frames included:
//
//     window.__CORVANE_INVOKE__(command, args)  ->  Promise   (resolved with a JSON value or
//                                                             rejected with an error text)
//
// The shell delivers each call with the calling window's label and the calling document's
// origin AS THE ENGINE KNOWS THEM, never a value the page wrote itself: each frame speaks only
// for its own origin and cannot call in its top page's name. The core (bridge/) does the access
// check and the dispatch.
#pragma once

#include <nlohmann/json.hpp>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>

namespace corvane::shell {

// The name of the page-side invoke function, shared by the shell and the page script.
inline constexpr char invoke_function_name[] = "__CORVANE_INVOKE__";

struct CallingPage {
    // True for the program's own pages on the asset origin.
    bool local = false;
    // For a remote page: the URL of the calling document as far as the engine vouches for
    // it (at least its origin, serialised: "https://host[:port]").
    std::string url;
};

// The answer to one call: exactly one of resolve or reject takes effect, from any thread;
// later answers are ignored. A call dropped without an answer is rejected with "no answer".
class Reply {
public:
    using Sink = std::function<void(bool ok, nlohmann::json value_or_error_text)>;

    Reply() = default;
    explicit Reply(Sink sink) : state_(std::make_shared<State>(std::move(sink))) {}

    void resolve(nlohmann::json value) const { answer(true, std::move(value)); }
    void reject(std::string error_text) const { answer(false, std::move(error_text)); }
    bool answered() const { return !state_ || state_->done.load(); }

private:
    struct State {
        explicit State(Sink s) : sink(std::move(s)) {}
        ~State() {
            if (!done.exchange(true) && sink) sink(false, "no answer");
        }
        Sink sink;
        std::atomic<bool> done{false};
    };

    void answer(bool ok, nlohmann::json value) const {
        if (state_ && !state_->done.exchange(true) && state_->sink) state_->sink(ok, std::move(value));
    }

    std::shared_ptr<State> state_;
};

struct BridgeCall {
    std::string command;
    nlohmann::json args;         // the page's argument object (an object; {} when none)
    std::string window_label;    // from the view that sent it
    CallingPage page;            // from the engine
    Reply reply;
    // The arguments as the page wrote them (JSON text), when the shell leaves reading them to
    // the core, which reads them only once the access check has passed (a refused caller's
    // arguments are never parsed); `args` is then filled in from it.
    std::optional<std::string> args_text;
};

// Receives every call, on the thread the shell uses for bridge calls (the event loop), which
// never blocks (see shell.h): a command that waits for anything answers later, through the
// call's Reply.
using BridgeHandler = std::function<void(BridgeCall)>;

}  // namespace corvane::shell
