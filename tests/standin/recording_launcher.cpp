// The recording installer launcher (see recording_launcher.h).
#include "tests/standin/recording_launcher.h"

#include <fstream>

namespace corvane::standin {

// Appends each command to the log under a lock and flushes before testing the stream, so a failed
// open or write comes back as an error.
Expected<void> RecordingLauncher::launch(const std::string& file, const std::string& parameters) {
    std::lock_guard lock(mutex_);
    std::ofstream log(log_path_, std::ios::app);
    log << file << '\t' << parameters << '\n';
    log.flush();
    if (!log) return fail("could not record the installer in " + log_path_);
    return {};
}

}  // namespace corvane::standin
