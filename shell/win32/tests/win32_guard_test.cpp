// The single-instance guard: in one process against hostile pipe clients, and across real
// processes (a second launch hands over its arguments and folder and ends with 0; fifty
// launches at once give one receiver that gets every other launch's hand-over once).
#include "shell/win32/win32_instance_guard.h"

#include "shell/win32/tests/win32_test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <map>
#include <mutex>

namespace corvane::win32 {
namespace {

using namespace testing;
using namespace std::chrono_literals;

// Each test its own app id, so their guards never meet.
std::string unique_app_id(const char* name) {
    // The process id keeps two runs of this test program apart when they overlap; the name keeps
    // apart the tests within one run.
    return std::string("com.corvane.test.") + name + "." + std::to_string(GetCurrentProcessId());
}

// Collects what a guard delivers. The callback runs on another thread than the test, so lock
// guards received and arrived wakes a waiting test.
struct Inbox {
    std::mutex lock;
    std::condition_variable arrived;
    std::vector<Handover> received;

    // The callback keeps a pointer to this Inbox, so the Inbox must outlive the guard. The tests
    // declare it before the guard, which makes it the later one to be destroyed.
    MutexPipeGuard::Callback callback() {
        return [this](Handover handover) {
            std::lock_guard hold(lock);
            received.push_back(std::move(handover));
            arrived.notify_all();
        };
    }
    // count is the total since the Inbox was made, not the number of new arrivals: after one
    // hand-over, wait_for(2, ...) waits for one more. The predicate is checked before sleeping, so
    // a hand-over that came in earlier is not missed.
    bool wait_for(std::size_t count, std::chrono::milliseconds timeout) {
        std::unique_lock hold(lock);
        return arrived.wait_for(hold, timeout, [&] { return received.size() >= count; });
    }
    std::size_t size() {
        std::lock_guard hold(lock);
        return received.size();
    }
};

// A raw client of the receiver's pipe, as any program of the user could open it.
class RawClient {
public:
    // Opens the pipe once, with no retry and no wait for a free instance; a failure shows only
    // through connected(), which the tests assert before they use the client.
    explicit RawClient(const std::string& app_id) {
        const auto names = guard_names(app_id).value();
        pipe_ = CreateFileW(names.pipe.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    }
    ~RawClient() {
        if (pipe_ != INVALID_HANDLE_VALUE) CloseHandle(pipe_);
    }
    bool connected() const { return pipe_ != INVALID_HANDLE_VALUE; }
    bool send(const std::string& message) {
        // A client handle from CreateFileW starts in byte-read mode, whatever the type of the
        // pipe, so message mode has to be asked for.
        DWORD mode = PIPE_READMODE_MESSAGE;
        SetNamedPipeHandleState(pipe_, &mode, nullptr, nullptr);
        DWORD written = 0;
        return WriteFile(pipe_, message.data(), static_cast<DWORD>(message.size()), &written, nullptr) &&
               written == message.size();
    }
    // True when the receiver acknowledged; false when it dropped the connection.
    bool acknowledged() {
        // The receiver's answer is the single byte 'A'. The handle is not overlapped, so ReadFile
        // blocks until a byte comes or the other end is closed; a failed read, no byte or another
        // byte counts as dropped.
        char ack = 0;
        DWORD got = 0;
        return ReadFile(pipe_, &ack, 1, &got, nullptr) && got == 1 && ack == 'A';
    }

private:
    HANDLE pipe_ = INVALID_HANDLE_VALUE;
};

TEST(Win32Guard, NamesAreOfThisUserAndSession) {
    auto names = guard_names("com.corvane.desktop");
    ASSERT_TRUE(names) << names.error().message;
    EXPECT_TRUE(names->sid.starts_with(L"S-1-")) << to_utf8(names->sid).value();
    // "Local\" places the mutex in the namespace of the logon session, and the SID in the name
    // separates users.
    EXPECT_EQ(names->mutex, L"Local\\com.corvane.desktop.instance." + names->sid);
    // Pipe names have no such session namespace, so the pipe's name goes on after the SID. The
    // test fixes the name only up to the dot that starts this last part.
    EXPECT_TRUE(names->pipe.starts_with(L"\\\\.\\pipe\\com.corvane.desktop.instance." + names->sid + L"."));
    // A backslash separates the namespace from the name in Windows object names, so an app id that
    // holds one is refused, as is an empty one.
    EXPECT_FALSE(guard_names("a\\b"));
    EXPECT_FALSE(guard_names(""));
}

TEST(Win32Guard, SecondGuardInProcessHandsOver) {
    const std::string app_id = unique_app_id("inprocess");
    Inbox inbox;
    // The receiver's own launch is not delivered to its inbox: the first entry checked below is
    // second_launch.
    auto first = MutexPipeGuard::start({.app_id = app_id}, {{"corvane.exe"}, "C:\\"}, inbox.callback());
    ASSERT_TRUE(first) << first.error().message;
    EXPECT_EQ((*first)->role(), MutexPipeGuard::Role::receiver);

    const Handover second_launch{{"C:\\Apps\\corvane.exe", "corvane://auth?code=1&state=2"}, "C:\\users"};
    Inbox unused;
    auto second = MutexPipeGuard::start({.app_id = app_id}, second_launch, unused.callback());
    ASSERT_TRUE(second) << second.error().message;
    EXPECT_EQ((*second)->role(), MutexPipeGuard::Role::handed_over);
    ASSERT_TRUE(inbox.wait_for(1, 5s));
    EXPECT_EQ(inbox.received.front(), second_launch);

    // A hand-over longer than one read of the pipe (a long command line) arrives whole.
    const Handover long_launch{{"C:\\Apps\\corvane.exe", std::string(150000, 'a'), "end"}, "C:\\"};
    // A real Windows command line ends at 32767 characters, so 150000 goes well beyond what a
    // launch can hold. The short "end" after it shows that the text behind the long argument is
    // kept too.
    auto long_second = MutexPipeGuard::start({.app_id = app_id}, long_launch, unused.callback());
    ASSERT_TRUE(long_second) << long_second.error().message;
    ASSERT_TRUE(inbox.wait_for(2, 5s));
    EXPECT_EQ(inbox.received.back(), long_launch);

    // Once the receiver is gone, the next launch becomes the receiver.
    first->reset();
    auto third = MutexPipeGuard::start({.app_id = app_id}, {{"corvane.exe"}, "C:\\"}, unused.callback());
    ASSERT_TRUE(third);
    EXPECT_EQ((*third)->role(), MutexPipeGuard::Role::receiver);
    // One inbox served both handed-over launches and the new receiver, so zero here means that a
    // sender never gets its own hand-over back.
    EXPECT_EQ(unused.size(), 0u);
}

TEST(Win32Guard, HostileClientsAreDroppedAndTheNextHandOverArrives) {
    const std::string app_id = unique_app_id("hostile");
    Inbox inbox;
    // The short deadline is for the stalled client further down; it has to stay well below the 5 s
    // allowed there.
    auto receiver = MutexPipeGuard::start({.app_id = app_id, .connection_deadline = 500ms}, {{"corvane.exe"}, "C:\\"},
                                         inbox.callback());
    ASSERT_TRUE(receiver) << receiver.error().message;

    const std::string valid = encode_handover({{"corvane.exe", "corvane://auth"}, "C:\\"}).value();
    // Two of these are cut from the valid message: without its last three bytes the final text is
    // shorter than its stated length, and with "xyz" added all texts can be read but bytes are
    // left over.
    const struct {
        const char* name;
        std::string message;
    } hostile[] = {
        {"garbage", "not a hand-over at all"},
        {"truncated", valid.substr(0, valid.size() - 3)},
        {"trailing bytes", valid + "xyz"},
        {"invalid UTF-8", "CVH1" + std::string("\x02\0\0\0\x01\0\0\0\xff\x01\0\0\0a", 17)},
        {"oversized", valid + std::string(max_handover_bytes, 'x')},
    };
    // Each round opens a new connection, so connected() also shows that the receiver listens again
    // after it dropped the client before.
    for (const auto& h : hostile) {
        SCOPED_TRACE(h.name);
        RawClient client(app_id);
        ASSERT_TRUE(client.connected());
        // The result is left out on purpose: the receiver may drop the connection during the
        // write, so only the missing acknowledgement decides.
        client.send(h.message);
        EXPECT_FALSE(client.acknowledged());
    }
    {
        // A client that connects and never writes holds the receiver for the deadline only.
        RawClient stalled(app_id);
        ASSERT_TRUE(stalled.connected());
        const Handover real{{"corvane.exe", "after the stall"}, "C:\\"};
        const auto started = std::chrono::steady_clock::now();
        Inbox unused;
        auto second = MutexPipeGuard::start({.app_id = app_id}, real, unused.callback());
        ASSERT_TRUE(second) << second.error().message;
        EXPECT_EQ((*second)->role(), MutexPipeGuard::Role::handed_over);
        // Ten times the 500 ms deadline: enough room for a slow machine, yet a receiver that kept
        // waiting for the silent client would fail here.
        EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);
        ASSERT_TRUE(inbox.wait_for(1, 5s));
        EXPECT_EQ(inbox.received.front(), real);
    }
    EXPECT_EQ(inbox.size(), 1u) << "a hostile message was delivered";
}

// A receiver that takes no hand-over (its callback hangs) makes a second launch fail once its
// timeout has passed, instead of waiting for ever.
TEST(Win32Guard, HungReceiverFailsTheSecondLaunchInTime) {
    const std::string app_id = unique_app_id("hung");
    std::mutex lock;
    std::condition_variable released;
    bool release = false;
    // The callback uses lock, released and release by reference, so they are declared before the
    // receiver and destroyed after it.
    auto receiver = MutexPipeGuard::start({.app_id = app_id}, {{"corvane.exe"}, "C:\\"}, [&](Handover) {
        std::unique_lock hold(lock);
        released.wait(hold, [&] { return release; });
    });
    ASSERT_TRUE(receiver) << receiver.error().message;

    const auto started = std::chrono::steady_clock::now();
    // No callback is given, since this launch is expected to fail and never become the receiver.
    auto second = MutexPipeGuard::start({.app_id = app_id, .handover_timeout = 1s}, {{"corvane.exe", "x"}, "C:\\"}, {});
    const auto took = std::chrono::steady_clock::now() - started;
    ASSERT_FALSE(second);
    EXPECT_EQ(second.error().code, shell::GuardFailure::primary_not_answering);
    EXPECT_TRUE(second.error().message.starts_with("Corvane is already running but does not answer"))
        << second.error().message;
    // The lower bound shows that the launch really waited for its 1 s timeout; it is 900 ms to
    // allow for coarse timers.
    EXPECT_GE(took, 900ms);
    EXPECT_LT(took, 5s);
    {
        std::lock_guard hold(lock);
        // The callback has to be let go before the test ends, or it would still be waiting while
        // the receiver is destroyed.
        release = true;
    }
    released.notify_all();
}

// The port on the mechanism: claim() makes the first claimant primary and hands a second one
// over with this process's own arguments and folder; the callback runs where `post` puts it.
TEST(Win32Guard, PortClaimsAndPostsEachLaterLaunch) {
    const std::string app_id = unique_app_id("port");
    std::mutex lock;
    std::vector<std::function<void()>> loop;   // what the shell's event loop would run
    // Called from the guard's thread, so it only stores the function, under the lock. later needs
    // no lock, because the test's own thread runs the stored functions.
    auto post = [&](std::function<void()> fn) -> Expected<void> {
        std::lock_guard hold(lock);
        loop.push_back(std::move(fn));
        return {};
    };
    Win32InstanceGuard first({.app_id = app_id}, post);
    std::vector<shell::Launch> later;
    // Set before claim(), since another launch may hand over as soon as this guard is primary.
    first.set_hand_over([&](const shell::Launch& launch) { later.push_back(launch); });
    auto claim = first.claim();
    ASSERT_TRUE(claim) << claim.error().message;
    EXPECT_EQ(claim->role, shell::InstanceRole::primary);
    // A guard can be claimed once; a repeat is an error even though this guard holds the role.
    auto again = first.claim();
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error().code, shell::GuardFailure::failed);

    Win32InstanceGuard second({.app_id = app_id}, post);
    second.set_hand_over([](const shell::Launch&) { ADD_FAILURE() << "a handed-over launch receives nothing"; });
    auto handed = second.claim();
    ASSERT_TRUE(handed) << handed.error().message;
    EXPECT_EQ(handed->role, shell::InstanceRole::handed_over);
    EXPECT_EQ(handed->exit_code, 0);

    EXPECT_TRUE(later.empty()) << "the callback runs on the loop, not on the guard's thread";
    std::vector<std::function<void()>> posted;
    {
        std::lock_guard hold(lock);
        // Taken out under the lock and run outside it, so a function that posts again would not
        // block on the same mutex.
        posted.swap(loop);
    }
    // There is no wait here: the test relies on the launch having been posted by the time
    // second.claim() returned.
    ASSERT_EQ(posted.size(), 1u);
    posted.front()();
    ASSERT_EQ(later.size(), 1u);
    EXPECT_EQ(later[0].args, launch_arguments().value());
    EXPECT_EQ(later[0].cwd, working_folder().value());
    EXPECT_TRUE(later[0].activation_token.empty());

    // Given up (as before a restart), the role goes to the next launch.
    first.release();
    Win32InstanceGuard next({.app_id = app_id}, post);
    auto next_claim = next.claim();
    ASSERT_TRUE(next_claim) << next_claim.error().message;
    EXPECT_EQ(next_claim->role, shell::InstanceRole::primary);
}

// One probe log: the receiver's own arguments and each hand-over (folder, then arguments).
struct ProbeLog {
    std::vector<std::string> receiver;
    std::vector<Handover> handovers;
};

// Fields are separated by tabs and the first one tells the kind. A line with the fields
// "receiver", "p", "a" gives the receiver's arguments {p, a}; under another head, "C:\d", "p", "a"
// gives the folder C:\d and the arguments {p, a}. Such a line must have its folder field, and no
// argument may hold a tab or a line break.
ProbeLog parse_log(const std::string& text) {
    ProbeLog log;
    for (const std::string& line : split(text, '\n')) {
        if (line.empty()) continue;
        auto fields = split(line, '\t');
        const std::string head = fields.front();
        fields.erase(fields.begin());
        if (head == "receiver") log.receiver = fields;
        else log.handovers.push_back({{fields.begin() + 1, fields.end()}, fields.front()});
    }
    return log;
}

TEST(Win32Guard, SecondProcessHandsOverArgumentsAndFolderAndEndsWithZero) {
    const std::string app_id = unique_app_id("twoprocess");
    const std::string folder = fresh_folder("corvane guard");
    const std::string log = folder + "\\receiver.log";
    const std::string probe = helper("guard_probe");

    Process receiver = start({probe, app_id, log, "1", "first"});
    ASSERT_TRUE(receiver.handle);
    // The receiver holds the lock once it is up.
    const auto names = guard_names(app_id).value();
    // Tries for about 5 s (500 times 10 ms). Without this wait the second process could take the
    // lock first and become the receiver. The handle is closed at once, because an open handle
    // would keep the mutex alive after its owner has ended.
    for (int i = 0; i < 500; ++i) {
        HANDLE mutex = OpenMutexW(SYNCHRONIZE, FALSE, names.mutex.c_str());
        if (mutex) {
            CloseHandle(mutex);
            break;
        }
        Sleep(10);
    }

    const std::string second_folder = fresh_folder("second launch \xd9\x85");
    // The space and the quotes must survive the quoting of the command line, and the folder's name
    // brings a space and a letter outside ASCII.
    const std::vector<std::string> second_args{probe, app_id, log, "1", "corvane://auth?code=a b&state=\"s\""};
    Process second = start(second_args, second_folder);
    ASSERT_TRUE(second.handle);
    EXPECT_EQ(second.wait(30s), 0u);
    // The log is read only after the receiver has ended, so it is complete.
    EXPECT_EQ(receiver.wait(30s), 0u);

    auto text = read_file(log);
    ASSERT_TRUE(text);
    const ProbeLog parsed = parse_log(*text);
    ASSERT_EQ(parsed.handovers.size(), 1u) << *text;
    EXPECT_EQ(parsed.handovers[0].cwd, second_folder);
    EXPECT_EQ(parsed.handovers[0].args, second_args);
}

TEST(Win32Guard, FiftyLaunchesAtOnceGiveOneReceiverAndEveryHandOverOnce) {
    constexpr int launches = 50;
    const std::string app_id = unique_app_id("fifty");
    const std::string folder = fresh_folder("corvane-fifty");
    const std::string log = folder + "\\receiver.log";
    const std::string probe = helper("guard_probe");

    std::vector<Process> processes;
    std::vector<std::string> folders;
    // All folders are made before the first launch, so that the processes start as close together
    // as possible.
    for (int i = 0; i < launches; ++i) folders.push_back(fresh_folder("launch-" + std::to_string(i)));
    for (int i = 0; i < launches; ++i) {
        processes.push_back(start({probe, app_id, log, std::to_string(launches - 1), "token-" + std::to_string(i)},
                                  folders[i]));
        ASSERT_TRUE(processes.back().handle);
    }
    for (int i = 0; i < launches; ++i) EXPECT_EQ(processes[i].wait(90s), 0u) << "launch " << i;

    auto text = read_file(log);
    ASSERT_TRUE(text) << "no receiver wrote its log";
    const ProbeLog parsed = parse_log(*text);
    // Program, app id, log, number of hand-overs and token: the token is at index 4, here and in
    // each hand-over.
    ASSERT_EQ(parsed.receiver.size(), 5u);
    // The receiver hands nothing over, so its own token is counted in advance; with the 49
    // hand-overs that makes 50.
    std::map<std::string, int> seen{{parsed.receiver[4], 1}};
    for (const Handover& handover : parsed.handovers) {
        ASSERT_EQ(handover.args.size(), 5u);
        const std::string& token = handover.args[4];
        ++seen[token];
        // Drops the six characters of "token-": "token-17" gives 17, and the hand-over must name
        // folders[17].
        const int index = std::stoi(token.substr(6));
        EXPECT_EQ(handover.cwd, folders[index]) << token;
    }
    EXPECT_EQ(parsed.handovers.size(), static_cast<std::size_t>(launches - 1));
    EXPECT_EQ(seen.size(), static_cast<std::size_t>(launches));
    // The size checks alone would not name the culprit; this one prints the token of a launch that
    // was delivered twice.
    for (const auto& [token, count] : seen) EXPECT_EQ(count, 1) << token;
}

}  // namespace
}  // namespace corvane::win32
