// The stand-in build's installer launcher: records each command it is handed (the file, a tab,
// the parameters, a line break) at the end of a log file and runs nothing, so the end-to-end
// tests can follow Install to its end (release, launch, exit 0) without running the downloaded
// file. Chosen by the stand-in build's composition point (standin_composition.cpp).
#pragma once

#include "shell/installer_launcher.h"

#include <mutex>
#include <string>

namespace corvane::standin {

class RecordingLauncher final : public shell::InstallerLauncher {
public:
    explicit RecordingLauncher(std::string log_path) : log_path_(std::move(log_path)) {}
    Expected<void> available() const override { return {}; }
    // Fails when the line cannot be written; nothing is launched either way.
    Expected<void> launch(const std::string& file, const std::string& parameters) override;

private:
    std::string log_path_;
    std::mutex mutex_;   // one line at a time
};

}  // namespace corvane::standin
