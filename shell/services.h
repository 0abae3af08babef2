// Ports: the desktop services the core uses. Each is a narrow interface the shell implements
// (shell/gtk on Linux; the in-process test shell in tests/support).
#pragma once

#include "base/error.h"

#include <functional>
#include <string>

namespace corvane::shell {

// Shows system notifications. Called on the bridge thread; returns once the notification
// service has accepted (or refused) the notification.
class Notifier {
public:
    virtual ~Notifier() = default;
    virtual Expected<void> show(const std::string& title, const std::string& body) = 0;
};

// Hands an address to the system's default program for its kind (browser, mail program).
class Opener {
public:
    virtual ~Opener() = default;
    virtual Expected<void> open(const std::string& url) = 0;
};

enum class DialogKind { information, warning, error };

struct MessageDialogRequest {
    std::string title;
    std::string message;
    DialogKind kind = DialogKind::information;
    std::string affirmative_label;   // the first button, the default (Enter)
    std::string negative_label;      // the second button; Esc and the close box mean it too
};

// Shows a message dialog without blocking the caller or the event loop. `on_answer` is called
// once: true exactly when the user pressed the affirmative button. When the dialog cannot be
// shown, show() fails and on_answer is never called.
class MessageDialogs {
public:
    virtual ~MessageDialogs() = default;
    virtual Expected<void> show(MessageDialogRequest request,
                                std::function<void(bool affirmative)> on_answer) = 0;
};

}  // namespace corvane::shell
