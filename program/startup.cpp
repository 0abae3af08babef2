// Start-up and the setup step (see startup.h).
#include "program/startup.h"

#include "app/assets.h"
#include "app/guard.h"
#include "app/settings.h"
#include "app/window_builder.h"
#include "base/task_runner.h"
#include "base/url.h"
#include "desktop/tray_icon.h"

#include <cstdio>

namespace corvane::app {

bridge::Commands bridge_commands(shell::Shell& shell, TaskRunner& tasks, const ChartWindows& charts,
                                 signin::SignIn& sign_in) {
    return bridge::Commands{
        .notify = bridge::NotifyCommand(shell.notifier()),
        .open_chart = bridge::OpenChartCommand(charts, tasks),
        .sign_in_browser = signin::SignInCommand(sign_in, shell.opener()),
        .toggle_fullscreen = bridge::FullscreenCommand(shell.windows(), tasks),
    };
}

Expected<Services> default_services(shell::Shell& shell) {
    // The services start-up makes, in their order. The single-instance guard is the shell's,
    // and run() claims it before this; the deep-link service comes next, made by run(). The
    // notifier, opener and dialogs are the shell's and go to the features that use them.
    Services services;
    // The window-state store: reads the file now, restores each window as it is created and
    // saves when the event loop ends.
    auto facts = shell.platform().facts();
    if (!facts) return std::unexpected(facts.error());
    services.window_state = desktop::WindowStateStore::load(shell, facts->config_dir);
    services.window_state->install();
    return services;
}

SetupSlots default_slots() {
    SetupSlots slots;
    // Every deep link goes to the sign-in completion, the only consumer of deep links.
    // The links arrive parsed, as the service recognised them.
    slots.subscribe_deep_links = [](Program& program) {
        program.deep_links.listen([&completion = program.completion](std::string_view,
                                                                     const std::vector<url::Url>& links) {
            for (const url::Url& link : links) completion.complete_sign_in(link);
        });
    };
    slots.handle_launch_urls = [](Program& program) {
        if (auto current = program.deep_links.current())
            for (const url::Url& link : *current) program.completion.complete_sign_in(link);
    };
    slots.build_tray = [](Program& program) {
        shell::Shell& shell = program.shell;
        return desktop::build_tray(shell.tray(), shell.windows(), [&shell](int code) { shell.exit(code); });
    };
    slots.start_update_flow = [](Program& program) {
        update::start_update_flow(program.update_ports, program.trusted_certificate);
    };
    return slots;
}

StartupOptions default_startup() {
    StartupOptions options;
    // The deep-link service reads the later launch's arguments first (a link is announced and
    // routed), then the main window comes forward, for every later launch.
    options.on_later_launch = [](Program& program, const shell::Launch& later) {
        program.deep_links.handle_args(later.args);
        reveal_main_window(program.shell.windows());
    };
    options.make_services = default_services;
    options.slots = default_slots();
    options.probe_net = system_probe_net();
    return options;
}

Expected<void> setup(Program& program, const SetupSlots& slots, const ProbeNet& probe_net) {
    shell::Shell& shell = program.shell;
    const std::string_view main = settings::main_label;

    // 1. APP_URL is a constant; should it not parse, the setup step fails and the process ends.
    auto start = url::parse(settings::app_url());
    if (!start) return fail("APP_URL is not a URL");

    // 2. The main window, loading APP_URL at once.
    if (auto built = program.window_builder.build(std::string(main), *start); !built) return built;

    // 3. Closing the main window ends the application with 0; the close itself goes ahead and
    //    every other event is ignored. Chart windows get no such handler.
    auto handler = shell.windows().set_event_handler(main, [&shell](shell::WindowEvent event) {
        if (event == shell::WindowEvent::close_requested) shell.exit(0);
    });
    if (!handler) return handler;

    // 4. The deep-link listener, then 5. the launch URLs: the main window exists by now.
    if (slots.subscribe_deep_links) slots.subscribe_deep_links(program);
    if (slots.handle_launch_urls) slots.handle_launch_urls(program);

    // 6. The tray; a failure ends start-up even though the main window exists.
    if (slots.build_tray)
        if (auto tray = slots.build_tray(program); !tray) return tray;

    // 7. The probe on a thread of its own; the main window never waits for it.
    program.probe.start(probe_net);

    // 8. The update flow, as a task on the task runner.
    if (slots.start_update_flow) slots.start_update_flow(program);
    return {};
}

int run(shell::Shell& shell, StartupOptions options) {
    // Help, version and bad options are answered before any instance is looked for.
    if (auto answered = shell.answer_command_line()) return *answered;

    // The single-instance guard first, before any service, window or task exists: a later launch
    // hands over here and ends with the receiving instance's answer. Its callback runs only in
    // the event loop, by when the features exist.
    shell::InstanceGuard& guard = shell.instance_guard();
    Program* running = nullptr;
    guard.set_hand_over([&running, &options](const shell::Launch& later) {
        if (running && options.on_later_launch) options.on_later_launch(*running, later);
    });
    auto claim = guard.claim();
    if (!claim) {
        // Never a second receiving instance beside one that hangs.
        std::fprintf(stderr, "%s\n", claim.error().message.c_str());
        return 1;
    }
    if (claim->role == shell::InstanceRole::handed_over) return claim->exit_code;
    if (claim->role == shell::InstanceRole::unguarded && !claim->notice.empty())
        std::fprintf(stderr, "%s\n", claim->notice.c_str());

    // The deep-link service, second: it reads this process's own command line now, and a link
    // it finds waits as the current links for the setup step.
    auto facts = shell.platform().facts();
    if (!facts) {
        std::fprintf(stderr, "%.*s: %s\n", static_cast<int>(startup_fatal.size()), startup_fatal.data(),
                     facts.error().message.c_str());
        return 1;
    }
    desktop::DeepLinks deep_links(facts->launch_args);

    // Register the services in order; a service that cannot initialise ends start-up.
    auto services = options.make_services ? options.make_services(shell)
                                          : Expected<Services>(Services{});
    if (!services) {
        std::fprintf(stderr, "%.*s: %s\n", static_cast<int>(startup_fatal.size()),
                     startup_fatal.data(), services.error().message.c_str());
        return 1;
    }

    TaskRunner tasks;
    // The managed state: no sign-in is pending at start-up.
    signin::SignIn sign_in;
    // Every window comes from the one builder; both ways of opening a chart window number it
    // from the one counter of the run.
    ChartCounter chart_counter;
    const WindowBuilder window_builder(shell.windows(), shell.opener(), tasks, chart_counter);
    const ChartWindows chart_windows(window_builder, chart_counter);
    Probe probe(shell.windows(), shell.proxy_resolver(), shell.asset_origin().fallback_url);
    signin::Completion completion(sign_in, shell.windows());
    Program program{shell, window_builder, probe, deep_links, completion,
                    update::shell_flow_ports(shell, tasks), options.trusted_certificate};
    running = &program;
    shell.set_bridge_handler(
        bridge::make_bridge_handler(bridge_commands(shell, tasks, chart_windows, sign_in)));
    shell.set_asset_handler(make_asset_handler(shell.asset_origin()));

    const int code = shell.run([&] { return setup(program, options.slots, options.probe_net); });

    // The tasks hold the builder, the chart windows and the counter: let the running ones finish
    // while those still exist. The probe's thread is left alone once the probe goes.
    tasks.stop();
    running = nullptr;
    return code;
}

}  // namespace corvane::app
