// The program's files on GLib (see gtk_files.h).
#include "shell/gtk/gtk_files.h"

#include <glib.h>
#include <glib/gstdio.h>

#include <cerrno>
#include <cstring>

namespace corvane::gtk {

namespace {
std::string take_message(GError* error) {
    std::string message = error && error->message ? error->message : "unknown error";
    if (error) g_error_free(error);
    return message;
}
}  // namespace

Expected<std::string> GtkFiles::read(const std::string& path) {
    gchar* contents = nullptr;
    gsize length = 0;
    GError* error = nullptr;
    if (!g_file_get_contents(path.c_str(), &contents, &length, &error)) return fail(take_message(error));
    std::string out(contents, length);
    g_free(contents);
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
