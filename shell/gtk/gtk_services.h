// The desktop services of the GTK shell: the opener through GIO's default handler for an
// address, and non-blocking GtkMessageDialogs (notifications are gtk_notifier.h). Dialogs are
// carried out on the event-loop thread (callers elsewhere wait); the opener runs on the
// caller's thread, as GIO's application lookup and launch are thread-safe.
#pragma once

#include "shell/gtk/event_loop.h"
#include "shell/services.h"

#include <string>
#include <utility>

namespace corvane::gtk {

class GtkOpener final : public shell::Opener {
public:
    Expected<void> open(const std::string& url) override;
};

class GtkDialogs final : public shell::MessageDialogs {
public:
    explicit GtkDialogs(EventLoop& loop) : loop_(loop) {}
    Expected<void> show(shell::MessageDialogRequest request,
                        std::function<void(bool affirmative)> on_answer) override;

private:
    EventLoop& loop_;
};

}  // namespace corvane::gtk
