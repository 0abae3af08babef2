// The update flow's coroutine.
#include "update/flow.h"

#include "app/settings.h"

#include <asio/experimental/as_tuple.hpp>
#include <asio/experimental/concurrent_channel.hpp>
#include <asio/redirect_error.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>

#include <filesystem>
#include <memory>
#include <optional>

namespace corvane::update {
namespace {

// The sending end of a one-shot channel: the first send counts, later ones are ignored, and
// an end that goes away without sending closes the channel, which the waiting side reads as no
// value. It holds the channel weakly, so an answer that comes after the flow has gone (a
// dialog answered, a package service finishing, while the program ends) does nothing.
template <class T>
class OneShotSender {
public:
    using Channel = asio::experimental::concurrent_channel<void(asio::error_code, T)>;
    explicit OneShotSender(std::weak_ptr<Channel> channel) : channel_(std::move(channel)) {}
    OneShotSender(const OneShotSender&) = delete;
    OneShotSender& operator=(const OneShotSender&) = delete;
    ~OneShotSender() {
        if (sent_.load()) return;
        if (auto channel = channel_.lock()) channel->close();
    }
    void send(T value) {
        if (auto channel = channel_.lock(); channel && !sent_.exchange(true))
            channel->try_send(asio::error_code{}, std::move(value));  // a failed send is ignored
    }

private:
    std::weak_ptr<Channel> channel_;
    std::atomic<bool> sent_{false};
};

// Calls `start` with a callback that may be called once, from any thread, and waits for its
// value without holding a thread: nothing when every copy of the callback went unsent.
template <class T, class Start>
asio::awaitable<std::optional<T>> await_callback(Start start) {
    using Channel = typename OneShotSender<T>::Channel;
    auto channel = std::make_shared<Channel>(co_await asio::this_coro::executor, 1);
    auto sender = std::make_shared<OneShotSender<T>>(channel);
    // Whatever happens to the callback (called, dropped by a loop that has ended), the only
    // references to the sender go with it.
    start([sender](T value) { sender->send(std::move(value)); });
    sender.reset();
    auto [error, value] = co_await channel->async_receive(asio::experimental::as_tuple(asio::use_awaitable));
    if (error) co_return std::nullopt;
    co_return std::optional<T>(std::move(value));
}

// Removes the private folder of a saved package when it goes: after the package service has
// finished, whatever its outcome, and also when the program ends while it works.
class FolderRemoval {
public:
    explicit FolderRemoval(std::filesystem::path folder) : folder_(std::move(folder)) {}
    FolderRemoval(const FolderRemoval&) = delete;
    FolderRemoval& operator=(const FolderRemoval&) = delete;
    ~FolderRemoval() { remove(); }
    void remove() {
        if (folder_.empty()) return;
        std::error_code ignored;
        std::filesystem::remove_all(folder_, ignored);
        folder_.clear();
    }

private:
    std::filesystem::path folder_;
};

// Whether this program can install an update at all, asked before the update server is: a
// program that installs packages asks the package service (without holding a thread), any
// other one its installer launcher.
asio::awaitable<bool> can_install(const Updater& u) {
    shell::InstallerLauncher* launcher = u.launcher();
    if (!launcher) co_return false;
    if (!u.installs_packages()) co_return launcher->available().has_value();
    auto probed = co_await await_callback<Expected<void>>(
        [launcher](shell::InstallerLauncher::PackageDone done) { launcher->probe_package_service(std::move(done)); });
    co_return probed && probed->has_value();
}

// A program installed from its package: download, verify and save on the blocking pool, hand
// the file to the package service and wait for it without holding a thread; then remove the
// folder, whatever the outcome. Only an installed package releases the windows and the tray
// and restarts the program (into the new version); any failure leaves it exactly as it was.
asio::awaitable<void> install_package(const FlowPorts& ports, const Updater& u, const UpdateOffer& offer) {
    auto saved = co_await ports.tasks.blocking([&u, &offer] { return u.download_and_save(offer); });
    if (!saved) co_return;
    FolderRemoval removal(saved->folder);
    shell::InstallerLauncher* launcher = u.launcher();
    const std::string path = saved->installer.string();
    auto installed = co_await await_callback<Expected<void>>(
        [launcher, &path](shell::InstallerLauncher::PackageDone done) { launcher->install_package(path, std::move(done)); });
    removal.remove();
    if (!installed || !installed->has_value()) co_return;
    u.release();
    ports.restart();
}

asio::awaitable<void> flow_steps(const FlowPorts& ports, const FlowOptions& options) {
    auto executor = co_await asio::this_coro::executor;

    // 1. The start delay. A failed wait is ignored: the check runs anyway.
    asio::steady_timer timer(executor, options.delay);
    asio::error_code ignored;
    co_await timer.async_wait(asio::redirect_error(asio::use_awaitable, ignored));

    // 2. The updater, and whether this program can install what it would offer: a program
    //    that cannot never asks the server nor the user.
    if (!options.make_updater) co_return;
    auto updater = options.make_updater(ports);
    if (!updater) co_return;
    const Updater& u = *updater;
    if (!co_await can_install(u)) co_return;

    // 3. The check, on the blocking pool: libcurl waits as long as the connection lasts.
    auto checked = co_await ports.tasks.blocking([&u] { return u.check(); });
    if (!checked || !*checked) co_return;
    const UpdateOffer offer = std::move(**checked);

    // 4. The dialog, requested on the event-loop thread; 5. its answer, or Later when it
    //    never comes.
    shell::MessageDialogRequest request{std::string(settings::product_name), dialog_message(offer.version.text()),
                                        shell::DialogKind::information, std::string(install_label),
                                        std::string(later_label)};
    auto install = co_await await_callback<bool>([&ports, &request](std::function<void(bool)> answer) {
        (void)ports.post([&dialogs = ports.dialogs, request = std::move(request), answer = std::move(answer)]() mutable {
            (void)dialogs.show(std::move(request), std::move(answer));
        });
    });
    // 6. Later: the offer is dropped; this run does not ask again.
    if (!install || !*install) co_return;

    // 7. Download and install. No progress is shown.
    if (u.installs_packages()) {
        co_await install_package(ports, u, offer);
        co_return;
    }
    // On Windows a launched installer ends the process inside this step; a failure leaves the
    // program as it was.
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
    facts.package_name = std::string(settings::package_name);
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
