// A launch of the program as far as the single-instance guard goes:
//   guard_probe APP_ID LOG EXPECTED [TOKEN...]
// Claims the guard port for APP_ID, as start-up does. A second launch hands its arguments and
// working folder over and ends with the claim's exit code. The receiver runs the hand-overs the
// guard posts on its main thread (its event loop) until EXPECTED have come (at most 60 s),
// then writes LOG: "receiver", its own arguments, then one line per hand-over: "handover", the
// working folder and the arguments (tab-separated), and ends with 0 (2 when some are missing).
#include "shell/win32/win32_facts.h"
#include "shell/win32/win32_instance_guard.h"
#include "shell/win32/win32_text.h"

#include <windows.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <vector>

using namespace corvane::win32;

namespace {

std::string line(const std::string& head, const std::vector<std::string>& texts) {
    std::string out = head;
    for (const std::string& text : texts) out += '\t' + text;
    return out + '\n';
}

}  // namespace

int main() {
    auto args = launch_arguments();
    if (!args || args->size() < 4) return 64;
    const std::string app_id = (*args)[1];
    const std::string log = (*args)[2];
    const std::size_t expected = std::strtoul((*args)[3].c_str(), nullptr, 10);

    std::mutex lock;
    std::condition_variable posted;
    std::vector<std::function<void()>> loop;
    Win32InstanceGuard guard({.app_id = app_id}, [&](std::function<void()> fn) -> corvane::Expected<void> {
        std::lock_guard hold(lock);
        loop.push_back(std::move(fn));
        posted.notify_all();
        return {};
    });
    std::vector<Handover> received;   // main thread only
    guard.set_hand_over([&](const corvane::shell::Launch& later) { received.push_back({later.args, later.cwd}); });
    auto claim = guard.claim();
    if (!claim) return 1;
    if (claim->role == corvane::shell::InstanceRole::handed_over) return claim->exit_code;

    // The event loop, until every expected hand-over has run.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    std::unique_lock hold(lock);
    while (received.size() < expected) {
        if (!posted.wait_until(hold, deadline, [&] { return !loop.empty(); })) break;
        std::vector<std::function<void()>> batch;
        batch.swap(loop);
        hold.unlock();
        for (auto& fn : batch) fn();
        hold.lock();
    }
    hold.unlock();
    const bool complete = received.size() >= expected;
    std::string text = line("receiver", *args);
    for (const Handover& handover : received) {
        std::vector<std::string> texts{handover.cwd};
        texts.insert(texts.end(), handover.args.begin(), handover.args.end());
        text += line("handover", texts);
    }
    const std::wstring path = to_wide(log).value();
    const std::wstring partial = path + L".partial";
    HANDLE file = CreateFileW(partial.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE) return 1;
    DWORD written = 0;
    WriteFile(file, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
    CloseHandle(file);
    MoveFileExW(partial.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING);
    return complete ? 0 : 2;
}
