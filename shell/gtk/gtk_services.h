// The desktop services of the GTK shell: notifications through libnotify (the session bus's
// org.freedesktop.Notifications), the opener through GIO's default handler for an address,
// and non-blocking GtkMessageDialogs. Notifications and dialogs are carried out on the
// event-loop thread (callers elsewhere wait); the opener runs on the caller's thread, as GIO's
// application lookup and launch are thread-safe.
#pragma once

#include "shell/gtk/event_loop.h"
#include "shell/services.h"

#include <string>
#include <utility>

namespace corvane::gtk {

class GtkNotifier final : public shell::Notifier {
public:
    // `app_name`: the sender the notification service shows (the product name).
    GtkNotifier(EventLoop& loop, std::string app_name) : loop_(loop), app_name_(std::move(app_name)) {}
    ~GtkNotifier() override;
    Expected<void> show(const std::string& title, const std::string& body) override;

private:
    EventLoop& loop_;
    std::string app_name_;
    bool initialised_ = false;   // loop thread
    bool body_markup_ = false;   // the server reads markup in bodies (loop thread)
};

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
