// The message dialogs of the GTK shell: non-blocking GtkMessageDialogs (notifications are
// gtk_notifier.h, the opener gtk_opener.h). Dialogs are carried out on the event-loop thread
// (callers elsewhere wait).
#pragma once

#include "shell/gtk/event_loop.h"
#include "shell/services.h"

#include <string>
#include <utility>

namespace corvane::gtk {

class GtkDialogs final : public shell::MessageDialogs {
public:
    explicit GtkDialogs(EventLoop& loop) : loop_(loop) {}
    Expected<void> show(shell::MessageDialogRequest request,
                        std::function<void(bool affirmative)> on_answer) override;

private:
    EventLoop& loop_;
};

}  // namespace corvane::gtk
