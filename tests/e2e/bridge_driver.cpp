// A test build of the program for the bridge's end-to-end tests: the real start-up on the real
// GTK shell, with one way in for the tests. Each line written to the FIFO named by
// CORVANE_BRIDGE_DRIVER_FIFO is a JSON object {"label": ..., "script": ...}; the script is
// evaluated in that window's top-level document through the window shell, as the program's own
// scripts are. {"label": ..., "navigate": url} has the window shell load the address, as the
// program's own navigations do (the probe's offline page, the sign-in's way back). The tests use it where no page of the stand-in can run their script: the offline
// page on the asset origin, which reports back to the stand-in by fetch. Everything else is the
// corvane executable's own path (app::run with the platform shell made with this build's
// configuration).
#include "program/composition.h"
#include "program/startup.h"
#include "shell/shell.h"

#include <nlohmann/json.hpp>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <stop_token>
#include <string>
#include <thread>

namespace {

using namespace corvane;

// Passes every operation to the platform shell; run() also starts the FIFO reader once the
// setup step has succeeded, and stops it before returning.
class DriverShell final : public shell::Shell {
public:
    DriverShell(std::unique_ptr<shell::Shell> inner, std::string fifo)
        : inner_(std::move(inner)), fifo_(std::move(fifo)) {}

    int run(std::function<Expected<void>()> setup) override {
        std::jthread reader;
        const int code = inner_->run([&]() -> Expected<void> {
            auto ok = setup();
            if (ok && !fifo_.empty()) {
                reader = std::jthread([this](std::stop_token stop) { read_scripts(stop); });
            }
            return ok;
        });
        return code;   // the reader is stopped and joined here
    }
    Expected<void> post(std::function<void()> fn) override { return inner_->post(std::move(fn)); }
    void exit(int code) override { inner_->exit(code); }
    shell::Windows& windows() override { return inner_->windows(); }
    shell::InstanceGuard& instance_guard() override { return inner_->instance_guard(); }
    std::optional<int> answer_command_line() override { return inner_->answer_command_line(); }
    shell::Notifier& notifier() override { return inner_->notifier(); }
    shell::Opener& opener() override { return inner_->opener(); }
    shell::MessageDialogs& dialogs() override { return inner_->dialogs(); }
    shell::Tray& tray() override { return inner_->tray(); }
    shell::Files& files() override { return inner_->files(); }
    std::shared_ptr<shell::ProxyResolver> proxy_resolver() override { return inner_->proxy_resolver(); }
    void set_exit_hook(std::function<void()> hook) override { inner_->set_exit_hook(std::move(hook)); }
    void set_bridge_handler(shell::BridgeHandler h) override { inner_->set_bridge_handler(std::move(h)); }
    shell::AssetOrigin asset_origin() const override { return inner_->asset_origin(); }
    void set_asset_handler(shell::AssetHandler h) override { inner_->set_asset_handler(std::move(h)); }
    void restart() override { inner_->restart(); }
    void release() override { inner_->release(); }
    const shell::Platform& platform() const override { return inner_->platform(); }
    shell::InstallerLauncher& installer_launcher() override { return inner_->installer_launcher(); }

private:
    void evaluate(const std::string& line) {
        auto request = nlohmann::json::parse(line, nullptr, /*allow_exceptions=*/false);
        const bool navigate = request.is_object() && request.contains("navigate");
        if (!request.is_object() || !request.value("label", nlohmann::json()).is_string() ||
            !request.value(navigate ? "navigate" : "script", nlohmann::json()).is_string()) {
            std::fprintf(stderr, "bridge driver: not a script request: %s\n", line.c_str());
            return;
        }
        const std::string label = request["label"].get<std::string>();
        auto done = navigate ? windows().navigate(label, request["navigate"].get<std::string>())
                             : windows().evaluate_script(label, request["script"].get<std::string>());
        if (!done) std::fprintf(stderr, "bridge driver: %s\n", done.error().message.c_str());
    }

    void read_scripts(std::stop_token stop) {
        const int fd = ::open(fifo_.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        // A writer of our own keeps the FIFO from reading as ended between the tests' writes.
        const int keep_open = ::open(fifo_.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0 || keep_open < 0) {
            std::fprintf(stderr, "bridge driver: cannot open %s\n", fifo_.c_str());
            return;
        }
        std::string pending;
        char buffer[65536];
        while (!stop.stop_requested()) {
            pollfd p{fd, POLLIN, 0};
            if (::poll(&p, 1, 200) <= 0) continue;
            const ssize_t n = ::read(fd, buffer, sizeof buffer);
            if (n <= 0) continue;
            pending.append(buffer, static_cast<std::size_t>(n));
            for (auto end = pending.find('\n'); end != std::string::npos; end = pending.find('\n')) {
                evaluate(pending.substr(0, end));
                pending.erase(0, end + 1);
            }
        }
        ::close(keep_open);
        ::close(fd);
    }

    std::unique_ptr<shell::Shell> inner_;
    std::string fifo_;
};

}  // namespace

int main(int argc, char** argv) {
    auto platform = shell::make_platform_shell(program::shell_config(), argc, argv);
    if (!platform) {
        std::fprintf(stderr, "%s: the window shell could not start\n", app::startup_fatal.data());
        return 1;
    }
    const char* fifo = std::getenv("CORVANE_BRIDGE_DRIVER_FIFO");
    DriverShell shell(std::move(platform), fifo ? fifo : "");
    return app::run(shell);
}
