// The instance guard on the session bus: a GApplication named by the application id, with
// command-line hand-over (G_APPLICATION_HANDLES_COMMAND_LINE). The bus makes owning the name
// atomic, so of any number of launches at once exactly one becomes the receiving instance; a
// later launch sends its arguments, working directory and activation token to it and ends with
// the receiving instance's answer. Registering is explicit and first, so a later launch needs
// neither a display nor the web engine.
//
// Threads: claim() on the main thread before the event loop runs; command lines of later
// launches arrive on the default main context (the event loop's) and are handed to the
// callback through the event loop's queue, behind the setup step.
#pragma once

#include "shell/gtk/event_loop.h"
#include "shell/instance_guard.h"

#include <gio/gio.h>

#include <functional>
#include <string>
#include <vector>

namespace corvane::gtk {

class SingleInstance final : public shell::InstanceGuard {
public:
    // `args` is the process's command line (program path first); `app_id` the bus name;
    // `product_name` names the program in what the guard says to the user; `on_token` receives a hand-over's activation token on the loop thread just before the
    // callback runs (the windows use it for the reveal that follows).
    SingleInstance(EventLoop& loop, std::string app_id, std::string product_name,
                   std::vector<std::string> args, std::function<void(std::string token)> on_token);
    ~SingleInstance() override;
    SingleInstance(const SingleInstance&) = delete;
    SingleInstance& operator=(const SingleInstance&) = delete;

    void set_hand_over(HandOver on_later_launch) override { hand_over_ = std::move(on_later_launch); }
    std::expected<shell::InstanceClaim, shell::GuardError> claim() override;

    // Gives the bus name up (a receiving instance about to start the program again, so that the
    // new process becomes the receiving instance instead of handing over to this ending one).
    // Main thread, after the loop ended.
    void release();

private:
    static int on_command_line(GApplication* app, GApplicationCommandLine* line, gpointer self);

    EventLoop& loop_;
    std::string app_id_;
    std::string product_name_;
    std::vector<std::string> args_;
    HandOver hand_over_;
    GApplication* app_ = nullptr;
    gulong handler_ = 0;
    std::function<void(std::string)> on_token_;
    bool claimed_ = false;
    bool primary_ = false;   // this process owns the name
};

}  // namespace corvane::gtk
