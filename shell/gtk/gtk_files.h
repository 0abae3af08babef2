// The program's files on GLib and POSIX: reading whole regular files (a FIFO, a device or a
// folder is refused before it is read, also behind a symbolic link), creating folders (mode 0700) and replacing a
// file's content through g_file_set_contents_full with CONSISTENT | DURABLE, which writes a
// temporary file beside the target, fsyncs it, renames it over the target and fsyncs the
// folder, so a crash, a kill or a full disk leaves the previous file whole. Thread-safe.
#pragma once

#include "shell/services.h"

namespace corvane::gtk {

class GtkFiles final : public shell::Files {
public:
    Expected<std::string> read(const std::string& path, std::size_t max_bytes) override;
    Expected<void> make_folder(const std::string& path) override;
    Expected<void> replace(const std::string& path, std::string_view bytes) override;
};

}  // namespace corvane::gtk
