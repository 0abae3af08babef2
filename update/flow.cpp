// The update flow's coroutine.
#include "update/flow.h"

#include "app/settings.h"

#include <asio/experimental/as_tuple.hpp>
#include <asio/experimental/concurrent_channel.hpp>
#include <asio/redirect_error.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>

#include <memory>

namespace corvane::update {
namespace {

using AnswerChannel = asio::experimental::concurrent_channel<void(asio::error_code, bool)>;

// The sending end of the one-shot answer: the first send counts, later ones are ignored, and
// an end that goes away without sending closes the channel, which the waiting side reads as
// Later. It holds the channel weakly, so a dialog answered after the flow has gone does nothing.
class AnswerSender {
public:
    explicit AnswerSender(std::weak_ptr<AnswerChannel> channel) : channel_(std::move(channel)) {}
    AnswerSender(const AnswerSender&) = delete;
    AnswerSender& operator=(const AnswerSender&) = delete;
    ~AnswerSender() {
        if (sent_.load()) return;
        if (auto channel = channel_.lock()) channel->close();
    }
    void send(bool install) {
        if (auto channel = channel_.lock(); channel && !sent_.exchange(true))
            channel->try_send(asio::error_code{}, install);  // a failed send is ignored
    }

private:
    std::weak_ptr<AnswerChannel> channel_;
    std::atomic<bool> sent_{false};
};

asio::awaitable<void> flow_steps(const FlowPorts& ports, const FlowOptions& options) {
    auto executor = co_await asio::this_coro::executor;

    // 1. The start delay. A failed wait is ignored: the check runs anyway.
    asio::steady_timer timer(executor, options.delay);
    asio::error_code ignored;
    co_await timer.async_wait(asio::redirect_error(asio::use_awaitable, ignored));

    // 2. The updater.
    if (!options.make_updater) co_return;
    auto updater = options.make_updater(ports);
    if (!updater) co_return;

    // 3. The check, on the blocking pool: libcurl waits as long as the connection lasts.
    const Updater& u = *updater;
    auto checked = co_await ports.tasks.blocking([&u] { return u.check(); });
    if (!checked || !*checked) co_return;
    const UpdateOffer offer = std::move(**checked);

    // 4. The dialog: an answer channel, and the request carried to the event-loop thread.
    auto channel = std::make_shared<AnswerChannel>(executor, 1);
    auto sender = std::make_shared<AnswerSender>(channel);
    shell::MessageDialogRequest request{std::string(settings::product_name), dialog_message(offer.version.text()),
                                        shell::DialogKind::information, std::string(install_label),
                                        std::string(later_label)};
    // Whatever happens to this function (run, dropped by a loop that has ended), the only
    // reference to the sender goes with it or with the dialog's callback.
    (void)ports.post([&dialogs = ports.dialogs, request = std::move(request), sender = std::move(sender)]() mutable {
        (void)dialogs.show(std::move(request), [sender](bool install) { sender->send(install); });
    });
    sender.reset();

    // 5. The answer: a value, or Later when the channel closed without one.
    auto [error, install] =
        co_await channel->async_receive(asio::experimental::as_tuple(asio::use_awaitable));
    // 6. Later: the offer is dropped; this run does not ask again.
    if (error || !install) co_return;

    // 7. Download and install. No progress is shown. On Windows a launched installer ends the
    //    process inside this step; a failure leaves the program as it was.
    auto installed = co_await ports.tasks.blocking([&u, &offer] { return u.download_and_install(offer); });
    if (installed) ports.restart();
}

asio::awaitable<void> run_flow(FlowPorts ports, FlowOptions options) {
    co_await flow_steps(ports, options);
    if (options.finished) options.finished();
}

}  // namespace

std::string dialog_message(std::string_view version) {
    const std::string v(version);
    return std::string(settings::product_name) + " " + v +
           " is ready. Install it now? The app restarts.\n\n" + "نسخه " + v + " " +
           std::string(settings::product_name_persian) +
           " آماده است. اکنون نصب شود؟ برنامه دوباره اجرا خواهد شد.";
}

FlowPorts shell_flow_ports(shell::Shell& shell, TaskRunner& tasks) {
    return FlowPorts{
        .tasks = tasks,
        .dialogs = shell.dialogs(),
        .platform = shell.platform(),
        .launcher = shell.installer_launcher(),
        .proxies = shell.proxy_resolver(),
        .post = [&shell](std::function<void()> fn) { return shell.post(std::move(fn)); },
        .release = [&shell] { shell.release(); },
        .restart = [&shell] { shell.restart(); },
    };
}

Expected<Updater> make_program_updater(const FlowPorts& ports, const std::string& trusted_certificate) {
    auto current = semver::parse(settings::version);
    if (!current) return std::unexpected(current.error());
    auto mode = parse_install_mode(settings::windows_install_mode);
    if (!mode) return std::unexpected(mode.error());
    auto platform = ports.platform.facts();
    if (!platform) return std::unexpected(platform.error());

    UpdaterConfig config;
    config.endpoints = {settings::update_manifest_url()};
    config.public_key = std::string(settings::update_public_key);
    config.install_mode = *mode;
    config.ca_file = trusted_certificate;
    // The program's end must not wait for a transfer that has no time limit.
    config.cancelled = [&tasks = ports.tasks] { return tasks.stopping(); };
    // The way out that the web engine takes: the system's proxy settings.
    config.proxies = ports.proxies;

    ProgramFacts facts;
    facts.current_version = *current;
    facts.product_name = std::string(settings::product_name);
    facts.target = {platform->os, platform->arch, platform->installer_kind};
    facts.launch_args = platform->launch_args;
    facts.temp_dir = platform->temp_dir;
    facts.systemroot = platform->system_root;

    InstallHooks hooks;
    hooks.release = ports.release;
    // The shell's launcher lives as long as the shell, which outlives the application.
    hooks.launcher = &ports.launcher;
    return Updater::build(std::move(config), std::move(facts), std::move(hooks));
}

void start_update_flow(FlowPorts ports, std::string trusted_certificate) {
    FlowOptions options;
    options.make_updater = [certificate = std::move(trusted_certificate)](const FlowPorts& p) {
        return make_program_updater(p, certificate);
    };
    start_update_flow(std::move(ports), std::move(options));
}

void start_update_flow(FlowPorts ports, FlowOptions options) {
    TaskRunner& tasks = ports.tasks;
    tasks.spawn(run_flow(std::move(ports), std::move(options)));
}

}  // namespace corvane::update
