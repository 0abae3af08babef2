// A launch of the program as far as the single-instance guard goes:
//   guard_probe APP_ID LOG EXPECTED [TOKEN...]
// Starts the guard for APP_ID with this launch's arguments and working folder. A second launch
// hands them over and ends with 0. The receiver waits for EXPECTED hand-overs (at most 60 s),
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
    auto cwd = working_folder();
    if (!args || !cwd || args->size() < 4) return 64;
    const std::string app_id = (*args)[1];
    const std::string log = (*args)[2];
    const std::size_t expected = std::strtoul((*args)[3].c_str(), nullptr, 10);

    std::mutex lock;
    std::condition_variable arrived;
    std::vector<Handover> received;
    auto guard = InstanceGuard::start({.app_id = app_id}, Handover{*args, *cwd}, [&](Handover handover) {
        std::lock_guard hold(lock);
        received.push_back(std::move(handover));
        arrived.notify_all();
    });
    if (!guard) return 1;
    if ((*guard)->role() == InstanceGuard::Role::handed_over) return 0;

    std::unique_lock hold(lock);
    const bool complete = arrived.wait_for(hold, std::chrono::seconds(60), [&] { return received.size() >= expected; });
    std::string text = line("receiver", *args);
    for (const Handover& handover : received) {
        std::vector<std::string> texts{handover.cwd};
        texts.insert(texts.end(), handover.args.begin(), handover.args.end());
        text += line("handover", texts);
    }
    hold.unlock();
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
