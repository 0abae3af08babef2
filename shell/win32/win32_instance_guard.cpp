// The mutex-and-pipe single-instance guard.
#include "shell/win32/win32_instance_guard.h"

#include "shell/win32/win32_facts.h"
#include "shell/win32/win32_text.h"

#include <windows.h>
#include <sddl.h>

#include <thread>
#include <utility>
#include <vector>

namespace corvane::win32 {

namespace {

using Clock = std::chrono::steady_clock;

constexpr char ack_byte = 'A';
constexpr char not_our_user[] = "the hand-over pipe belongs to another user";
constexpr DWORD read_chunk = 64 * 1024;

// Owns one kernel handle.
class Handle {
public:
    Handle() = default;
    explicit Handle(HANDLE h) : h_(h == INVALID_HANDLE_VALUE ? nullptr : h) {}
    Handle(Handle&& other) noexcept : h_(std::exchange(other.h_, nullptr)) {}
    Handle& operator=(Handle&& other) noexcept {
        if (this != &other) reset(std::exchange(other.h_, nullptr));
        return *this;
    }
    ~Handle() { reset(); }
    HANDLE get() const { return h_; }
    explicit operator bool() const { return h_ != nullptr; }
    void reset(HANDLE h = nullptr) {
        if (h_) CloseHandle(h_);
        h_ = h;
    }

private:
    HANDLE h_ = nullptr;
};

DWORD remaining_ms(Clock::time_point deadline) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left <= 0 ? 0 : static_cast<DWORD>(left);
}

struct IoResult {
    bool ok = false;
    DWORD bytes = 0;
    DWORD error = ERROR_SUCCESS;
};

// One overlapped read or write on `pipe`, waited for until `deadline` or until `stop` is set;
// an operation that does not finish in time is cancelled (and waited for, so the OVERLAPPED
// outlives it).
IoResult transfer(HANDLE pipe, bool write, void* data, DWORD size, Clock::time_point deadline,
                  HANDLE stop) {
    Handle event(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    if (!event) return {false, 0, GetLastError()};
    OVERLAPPED ov{};
    ov.hEvent = event.get();
    const BOOL started = write ? WriteFile(pipe, data, size, nullptr, &ov) : ReadFile(pipe, data, size, nullptr, &ov);
    if (!started) {
        const DWORD error = GetLastError();
        if (error == ERROR_MORE_DATA) {
            // A message longer than the buffer, read at once: the buffer is full.
            IoResult partial{false, 0, error};
            GetOverlappedResult(pipe, &ov, &partial.bytes, FALSE);
            return partial;
        }
        if (error != ERROR_IO_PENDING) return {false, 0, error};
    }
    HANDLE waits[2] = {event.get(), stop};
    const DWORD count = stop ? 2 : 1;
    const DWORD waited = WaitForMultipleObjects(count, waits, FALSE, remaining_ms(deadline));
    IoResult result;
    if (waited != WAIT_OBJECT_0) {
        CancelIoEx(pipe, &ov);
        GetOverlappedResult(pipe, &ov, &result.bytes, TRUE);
        return {false, 0, waited == WAIT_TIMEOUT ? static_cast<DWORD>(ERROR_TIMEOUT) : static_cast<DWORD>(ERROR_OPERATION_ABORTED)};
    }
    result.ok = GetOverlappedResult(pipe, &ov, &result.bytes, FALSE) != 0;
    if (!result.ok) result.error = GetLastError();
    return result;
}

// A security descriptor that admits only the given SID (and nobody through inheritance).
class OwnerOnly {
public:
    static Expected<OwnerOnly> make(const std::wstring& sid) {
        const std::wstring sddl = L"D:P(A;;GA;;;" + sid + L")";
        PSECURITY_DESCRIPTOR descriptor = nullptr;
        if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1,
                                                                  &descriptor, nullptr))
            return fail_system("cannot make the guard's security descriptor", GetLastError());
        return OwnerOnly(descriptor);
    }
    OwnerOnly(OwnerOnly&& other) noexcept : descriptor_(std::exchange(other.descriptor_, nullptr)) {}
    OwnerOnly& operator=(OwnerOnly&&) = delete;
    ~OwnerOnly() {
        if (descriptor_) LocalFree(descriptor_);
    }
    SECURITY_ATTRIBUTES* attributes() {
        attributes_ = {sizeof(SECURITY_ATTRIBUTES), descriptor_, FALSE};
        return &attributes_;
    }

private:
    explicit OwnerOnly(PSECURITY_DESCRIPTOR descriptor) : descriptor_(descriptor) {}
    PSECURITY_DESCRIPTOR descriptor_;
    SECURITY_ATTRIBUTES attributes_{};
};

// The SID of the user a process runs as (this process's by default).
Expected<std::wstring> user_sid(HANDLE process = GetCurrentProcess()) {
    HANDLE raw = nullptr;
    if (!OpenProcessToken(process, TOKEN_QUERY, &raw))
        return fail_system("cannot read the user's token", GetLastError());
    Handle token(raw);
    DWORD size = 0;
    GetTokenInformation(token.get(), TokenUser, nullptr, 0, &size);
    if (size == 0) return fail_system("cannot read the user's token", GetLastError());
    std::vector<unsigned char> buffer(size);
    if (!GetTokenInformation(token.get(), TokenUser, buffer.data(), size, &size))
        return fail_system("cannot read the user's token", GetLastError());
    wchar_t* text = nullptr;
    if (!ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid, &text))
        return fail_system("cannot read the user's SID", GetLastError());
    std::wstring sid(text);
    LocalFree(text);
    return sid;
}

enum class MutexState { created, exists };

Expected<std::pair<Handle, MutexState>> open_mutex(const GuardNames& names, OwnerOnly& security) {
    SetLastError(ERROR_SUCCESS);
    Handle mutex(CreateMutexW(security.attributes(), FALSE, names.mutex.c_str()));
    const DWORD error = GetLastError();
    if (!mutex) return fail_system("cannot create the instance lock", error);
    return std::pair{std::move(mutex), error == ERROR_ALREADY_EXISTS ? MutexState::exists : MutexState::created};
}

class Receiver final : public MutexPipeGuard {
public:
    // `stop` is a manual-reset event, not yet set.
    Receiver(GuardNames names, OwnerOnly security, Handle mutex, Handle first, Handle stop, GuardOptions options,
             Callback on_handover)
        : names_(std::move(names)), security_(std::move(security)), mutex_(std::move(mutex)),
          options_(std::move(options)), on_handover_(std::move(on_handover)), stop_(std::move(stop)) {
        listener_ = std::thread([this, first = std::move(first)]() mutable { listen(std::move(first)); });
    }
    ~Receiver() override {
        SetEvent(stop_.get());
        if (listener_.joinable()) listener_.join();
        // The pipe is gone before the mutex, so a launch that finds no pipe and then no mutex
        // becomes the next receiver.
    }
    Role role() const override { return Role::receiver; }

    static Expected<Handle> create_pipe(const GuardNames& names, OwnerOnly& security, bool first) {
        const DWORD open_mode = PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED | (first ? FILE_FLAG_FIRST_PIPE_INSTANCE : 0);
        const DWORD pipe_mode = PIPE_TYPE_MESSAGE | PIPE_READMODE_MESSAGE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS;
        Handle pipe(CreateNamedPipeW(names.pipe.c_str(), open_mode, pipe_mode, PIPE_UNLIMITED_INSTANCES, 4096,
                                     read_chunk, 0, security.attributes()));
        if (!pipe) return fail_system("cannot create the hand-over pipe", GetLastError());
        return pipe;
    }

private:
    void listen(Handle next) {
        while (WaitForSingleObject(stop_.get(), 0) != WAIT_OBJECT_0) {
            if (!next) {
                // Out of instances for a moment (resources): try again shortly.
                if (auto pipe = create_pipe(names_, security_, false)) next = std::move(*pipe);
                else if (WaitForSingleObject(stop_.get(), 50) == WAIT_OBJECT_0) return;
                continue;
            }
            if (!await_client(next.get())) {
                DisconnectNamedPipe(next.get());
                continue;
            }
            Handle current = std::move(next);
            // A fresh instance first, so other launches connect while this one is served.
            if (auto pipe = create_pipe(names_, security_, false)) next = std::move(*pipe);
            serve(current.get());
            DisconnectNamedPipe(current.get());
        }
    }

    // Waits for a client on `pipe`; false when stopped or the connection failed.
    bool await_client(HANDLE pipe) {
        Handle event(CreateEventW(nullptr, TRUE, FALSE, nullptr));
        if (!event) return false;
        OVERLAPPED ov{};
        ov.hEvent = event.get();
        if (ConnectNamedPipe(pipe, &ov)) return true;
        const DWORD error = GetLastError();
        if (error == ERROR_PIPE_CONNECTED) return true;
        if (error != ERROR_IO_PENDING) {
            WaitForSingleObject(stop_.get(), 10);   // no busy loop on a failing instance
            return false;
        }
        HANDLE waits[2] = {event.get(), stop_.get()};
        const DWORD waited = WaitForMultipleObjects(2, waits, FALSE, INFINITE);
        DWORD bytes = 0;
        if (waited != WAIT_OBJECT_0) {
            CancelIoEx(pipe, &ov);
            GetOverlappedResult(pipe, &ov, &bytes, TRUE);
            return false;
        }
        return GetOverlappedResult(pipe, &ov, &bytes, FALSE) != 0;
    }

    // Reads one hand-over, delivers it, acknowledges it and waits for the client to close.
    void serve(HANDLE pipe) {
        const auto deadline = Clock::now() + options_.connection_deadline;
        std::vector<std::uint8_t> message;
        std::vector<std::uint8_t> chunk(read_chunk);
        for (;;) {
            IoResult read = transfer(pipe, false, chunk.data(), read_chunk, deadline, stop_.get());
            if (!read.ok && read.error != ERROR_MORE_DATA) return;
            if (message.size() + read.bytes > max_handover_bytes) return;   // oversized: dropped unread
            message.insert(message.end(), chunk.begin(), chunk.begin() + read.bytes);
            if (read.ok) break;
        }
        auto handover = decode_handover(message);
        if (!handover) return;
        // No exception crosses into the listener thread: a callback that fails leaves this
        // hand-over unacknowledged, and the second launch reports it.
        try {
            on_handover_(std::move(*handover));
        } catch (...) {
            return;
        }
        // Delivered: the acknowledgement goes out even when the guard is being stopped, or the
        // second launch would fail for a hand-over that arrived. Both waits stay bounded.
        char ack = ack_byte;
        if (!transfer(pipe, true, &ack, 1, Clock::now() + options_.connection_deadline, nullptr).ok) return;
        // Disconnecting drops unread data: let the client read the acknowledgement and close.
        char ignored[16];
        const auto closing = Clock::now() + options_.connection_deadline;
        while (transfer(pipe, false, ignored, sizeof ignored, closing, nullptr).ok) {
        }
    }

    GuardNames names_;
    OwnerOnly security_;
    Handle mutex_;
    GuardOptions options_;
    Callback on_handover_;
    Handle stop_;
    std::thread listener_;
};

class HandedOver final : public MutexPipeGuard {
public:
    Role role() const override { return Role::handed_over; }
};

// Why a hand-over failed: a pipe of another user's is refused outright, while any other
// failure means the running instance does not answer; the caller says so differently.
enum class HandOverFailure { not_our_user, no_answer };
struct HandOverError {
    HandOverFailure kind;
    Error error;
};

// Sends the hand-over on a connected client end and waits for the acknowledgement.
std::expected<void, HandOverError> hand_over(HANDLE pipe, const std::wstring& own_sid,
                                             const std::string& message, Clock::time_point deadline) {
    auto no_answer = [](std::unexpected<Error> failure) {
        return std::unexpected(HandOverError{HandOverFailure::no_answer, std::move(failure.error())});
    };
    DWORD mode = PIPE_READMODE_MESSAGE;
    if (!SetNamedPipeHandleState(pipe, &mode, nullptr, nullptr))
        return no_answer(fail_system("cannot use the hand-over pipe", GetLastError()));
    // Pipe names are machine-wide: whoever made this one must run as this user, or the
    // arguments (a sign-in code among them) would go to another user's program.
    ULONG server = 0;
    if (!GetNamedPipeServerProcessId(pipe, &server))
        return no_answer(fail_system("cannot identify the running instance", GetLastError()));
    Handle process(OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, server));
    if (!process) return no_answer(fail_system("cannot identify the running instance", GetLastError()));
    auto server_user = user_sid(process.get());
    if (!server_user || *server_user != own_sid)
        return std::unexpected(HandOverError{HandOverFailure::not_our_user, Error{not_our_user}});
    // The receiver brings its window forward; the system lets it only with this launch's leave.
    AllowSetForegroundWindow(server);
    std::string data = message;
    IoResult sent = transfer(pipe, true, data.data(), static_cast<DWORD>(data.size()), deadline, nullptr);
    if (!sent.ok || sent.bytes != data.size())
        return no_answer(fail_system("the running instance did not take the hand-over", sent.error));
    char ack = 0;
    IoResult answer = transfer(pipe, false, &ack, 1, deadline, nullptr);
    if (!answer.ok || answer.bytes != 1 || ack != ack_byte)
        return no_answer(fail_system("the running instance did not confirm the hand-over", answer.error));
    return {};
}

}  // namespace

Expected<GuardNames> guard_names(std::string_view app_id) {
    if (app_id.empty() || app_id.find_first_of("\\/") != std::string_view::npos)
        return fail("the app id cannot name the instance lock");
    auto sid = user_sid();
    if (!sid) return std::unexpected(sid.error());
    DWORD session = 0;
    if (!ProcessIdToSessionId(GetCurrentProcessId(), &session))
        return fail_system("cannot read the logon session", GetLastError());
    auto id = to_wide(app_id);
    if (!id) return std::unexpected(id.error());
    GuardNames names;
    names.sid = *sid;
    names.mutex = L"Local\\" + *id + L".instance." + *sid;
    names.pipe = L"\\\\.\\pipe\\" + *id + L".instance." + *sid + L"." + std::to_wstring(session);
    return names;
}

std::expected<std::unique_ptr<MutexPipeGuard>, shell::GuardError> MutexPipeGuard::start(const GuardOptions& options,
                                                                                       Handover own,
                                                                                       Callback on_handover) {
    auto failed = [](const Error& error) {
        return std::unexpected(shell::GuardError{shell::GuardFailure::failed,
                                                 "the single-instance check failed: " + error.message});
    };
    auto not_answering = [&](const Error& error) {
        return std::unexpected(shell::GuardError{
            shell::GuardFailure::primary_not_answering,
            options.product_name + " is already running but does not answer (" + error.message +
                "); it was not started a second time. End the running " + options.product_name +
                " and start it again."});
    };
    auto names = guard_names(options.app_id);
    if (!names) return failed(names.error());
    auto security = OwnerOnly::make(names->sid);
    if (!security) return failed(security.error());
    auto message = encode_handover(own);
    if (!message) return failed(message.error());

    const auto deadline = Clock::now() + options.handover_timeout;
    for (;;) {
        auto mutex = open_mutex(*names, *security);
        if (!mutex) return failed(mutex.error());
        if (mutex->second == MutexState::created) {
            // The receiver. The first pipe instance must be ours: another holder of the name
            // (a receiver still ending, or a squatter) makes the creation fail.
            for (;;) {
                auto pipe = Receiver::create_pipe(*names, *security, true);
                if (pipe) {
                    Handle stop(CreateEventW(nullptr, TRUE, FALSE, nullptr));
                    if (!stop) return failed(Error{"cannot create an event: " + system_message(GetLastError())});
                    try {
                        return std::make_unique<Receiver>(std::move(*names), std::move(*security),
                                                          std::move(mutex->first), std::move(*pipe), std::move(stop),
                                                          options, std::move(on_handover));
                    } catch (const std::exception& e) {   // no thread for the listener
                        return failed(Error{e.what()});
                    }
                }
                if (Clock::now() >= deadline) return failed(pipe.error());
                Sleep(20);
            }
        }
        mutex->first.reset();

        // A receiver runs: connect to its pipe, at identification level only.
        Handle pipe(CreateFileW(names->pipe.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                FILE_FLAG_OVERLAPPED | SECURITY_SQOS_PRESENT | SECURITY_IDENTIFICATION, nullptr));
        if (pipe) {
            auto sent = hand_over(pipe.get(), names->sid, *message, deadline);
            if (!sent)
                return sent.error().kind == HandOverFailure::not_our_user ? failed(sent.error().error)
                                                                          : not_answering(sent.error().error);
            return std::make_unique<HandedOver>();
        }
        const DWORD error = GetLastError();
        if (Clock::now() >= deadline) return not_answering(Error{"no connection within the time limit"});
        if (error == ERROR_PIPE_BUSY) {
            WaitNamedPipeW(names->pipe.c_str(), std::min<DWORD>(remaining_ms(deadline), 200));
        } else if (error == ERROR_FILE_NOT_FOUND) {
            Sleep(10);   // the receiver is starting or ending; look at the lock again
        } else {
            return failed(Error{"cannot reach the running instance: " + system_message(error)});
        }
    }
}

Win32InstanceGuard::Win32InstanceGuard(GuardOptions options, Post post)
    : options_(std::move(options)), post_(std::move(post)) {}

Win32InstanceGuard::~Win32InstanceGuard() = default;

void Win32InstanceGuard::set_hand_over(HandOver on_later_launch) { hand_over_ = std::move(on_later_launch); }

void Win32InstanceGuard::release() { guard_.reset(); }

std::expected<shell::InstanceClaim, shell::GuardError> Win32InstanceGuard::claim() {
    if (claimed_)
        return std::unexpected(shell::GuardError{shell::GuardFailure::failed, "the instance guard was claimed twice"});
    claimed_ = true;
    auto args = launch_arguments();
    auto cwd = working_folder();
    if (!args || !cwd)
        return std::unexpected(shell::GuardError{shell::GuardFailure::failed,
                                                 "the single-instance check failed: " +
                                                     (args ? cwd.error() : args.error()).message});
    auto guard = MutexPipeGuard::start(options_, Handover{std::move(*args), std::move(*cwd)}, [this](Handover later) {
        // Listener thread: on to the event loop, where the callback runs.
        auto posted = post_([this, launch = shell::Launch{std::move(later.args), std::move(later.cwd), {}}] {
            if (hand_over_) hand_over_(launch);
        });
        (void)posted;   // the loop has ended: nobody is left to reveal a window for
    });
    if (!guard) return std::unexpected(guard.error());
    shell::InstanceClaim claim;
    if ((*guard)->role() == MutexPipeGuard::Role::handed_over) {
        claim.role = shell::InstanceRole::handed_over;
        claim.exit_code = 0;
        return claim;
    }
    guard_ = std::move(*guard);
    claim.role = shell::InstanceRole::primary;
    return claim;
}

}  // namespace corvane::win32
