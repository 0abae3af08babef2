// The program's files on GLib (see gtk_files.h).
#include "shell/gtk/gtk_files.h"

#include <glib.h>
#include <glib/gstdio.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>

namespace corvane::gtk {

namespace {
std::string take_message(GError* error) {
    std::string message = error && error->message ? error->message : "unknown error";
    if (error) g_error_free(error);
    return message;
}
}  // namespace

Expected<std::string> GtkFiles::read(const std::string& path, std::size_t max_bytes) {
    // Only a regular file is opened: what the path names is asked first, so a FIFO or a device
    // is not even opened; and asked again of the open file (the path may have changed in
    // between), which O_NONBLOCK keeps from waiting on a FIFO meanwhile.
    auto refuse = [&](const std::string& why) { return fail("cannot read " + path + ": " + why); };
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return refuse(std::strerror(errno));
    if (!S_ISREG(st.st_mode)) return refuse("not a regular file");
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) return refuse(std::strerror(errno));
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
    if (::fstat(fd, &st) != 0) return refuse(std::strerror(errno));
    if (!S_ISREG(st.st_mode)) return refuse("not a regular file");
    const std::string too_large = "larger than " + std::to_string(max_bytes) + " bytes";
    if (static_cast<std::uintmax_t>(st.st_size) > max_bytes) return refuse(too_large);
    // Up to one byte more than allowed, which tells a file that grew meanwhile.
    std::string out(static_cast<std::size_t>(st.st_size) + 1, '\0');
    std::size_t at = 0;
    for (;;) {
        if (at == out.size()) {
            if (out.size() > max_bytes) return refuse(too_large);
            out.resize(std::min(max_bytes, out.size() * 2 - 1) + 1);
        }
        const ssize_t got = ::read(fd, out.data() + at, out.size() - at);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return refuse(std::strerror(errno));
        if (got == 0) break;
        at += static_cast<std::size_t>(got);
    }
    out.resize(at);
    return out;
}

Expected<void> GtkFiles::make_folder(const std::string& path) {
    if (g_mkdir_with_parents(path.c_str(), 0700) != 0) return fail(std::strerror(errno));
    return {};
}

Expected<void> GtkFiles::replace(const std::string& path, std::string_view bytes) {
    GError* error = nullptr;
    const auto flags =
        static_cast<GFileSetContentsFlags>(G_FILE_SET_CONTENTS_CONSISTENT | G_FILE_SET_CONTENTS_DURABLE);
    if (!g_file_set_contents_full(path.c_str(), bytes.data(), static_cast<gssize>(bytes.size()),
                                  flags, 0600, &error))
        return fail(take_message(error));
    return {};
}

}  // namespace corvane::gtk
