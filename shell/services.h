// Ports: the desktop services the core uses. Each is a narrow interface the shell implements
// (shell/gtk on Linux; the in-process test shell in tests/support).
#pragma once

#include "base/error.h"

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

namespace corvane::shell {

// Shows system notifications. Callable from any thread, and returns at once: the notification
// service's answer comes later, through `done`, called exactly once (on the shell's event-loop
// thread, or before show() returns when the notification is refused at once). The shell never
// waits for the service on the event-loop thread: it bounds the notifications in flight and
// the time each may take, and refuses the ones beyond with an error.
class Notifier {
public:
    using Done = std::function<void(Expected<void> shown)>;
    virtual ~Notifier() = default;
    virtual void show(const std::string& title, const std::string& body, Done done) = 0;
};

// Hands an address to the system's default program for its kind (browser, mail program).
// Callable from any thread (the guard's outside openings and the bridge's commands call it on
// the event-loop thread), and returns at once: the system's answer comes later, through `done`,
// called exactly once (on the shell's event-loop thread, or before open() returns when the
// address is refused at once); `done` may be empty when the caller drops the answer. Success
// means the system has taken the address to open, not that the program has shown it; a failure
// carries a text the user may be shown. The shell never waits for the system on the event-loop
// thread: it bounds the openings waiting for it and the time each may take, and fails the ones
// beyond with an error.
class Opener {
public:
    using Done = std::function<void(Expected<void> opened)>;
    virtual ~Opener() = default;
    virtual void open(const std::string& url, Done done) = 0;
};

enum class DialogKind { information, warning, error };

struct MessageDialogRequest {
    std::string title;
    std::string message;
    DialogKind kind = DialogKind::information;
    std::string affirmative_label;   // the first button, the default (Enter)
    std::string negative_label;      // the second button; Esc and the close box mean it too
};

// Shows a message dialog without blocking the caller or the event loop. `on_answer` is called
// once: true exactly when the user pressed the affirmative button. When the dialog cannot be
// shown, show() fails and on_answer is never called.
// Threads: show() may be called from any thread (the update flow calls it from the task
// runner); the dialog is made and answered on the event-loop thread, where on_answer runs.
class MessageDialogs {
public:
    virtual ~MessageDialogs() = default;
    virtual Expected<void> show(MessageDialogRequest request,
                                std::function<void(bool affirmative)> on_answer) = 0;
};

// The program's own files (the window-state file). Callable from any thread; each call is
// complete when it returns. Paths are the platform's, as PlatformFacts gives the folders.
class Files {
public:
    virtual ~Files() = default;
    // The whole content of a regular file of at most `max_bytes` bytes. Fails, without waiting
    // and without reading a byte of it, when the path names anything else, also through a
    // symbolic link: a folder, a FIFO (which would block until someone writes to it), a device
    // (which may never end); and when it is missing, unreadable or larger.
    virtual Expected<std::string> read(const std::string& path, std::size_t max_bytes) = 0;
    // Creates the folder and any missing parents, readable by the user only; an existing
    // folder is success.
    virtual Expected<void> make_folder(const std::string& path) = 0;
    // Replaces the file's content as one step that survives a crash: the bytes go to a new file
    // in the same folder, which is flushed to the disk and renamed over the old one, and the
    // folder is flushed too. Whatever fails (a full disk, a read-only folder, the process killed
    // midway), the old file is left whole, byte for byte.
    virtual Expected<void> replace(const std::string& path, std::string_view bytes) = 0;
};

}  // namespace corvane::shell
