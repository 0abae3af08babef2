// The app tests' common ground: a test shell, the task runner and the application object over
// them, and the addresses the tests use, all derived from the build settings.
#pragma once

#include "app/application.h"
#include "app/settings.h"
#include "base/task_runner.h"
#include "tests/support/test_shell.h"

#include <gtest/gtest.h>

#include <string>

namespace corvane::app_test {

inline std::string app_host() { return std::string(settings::app_host); }
inline std::string site(int i) { return settings::site_hosts().at(i); }
inline std::string on_app(std::string path = "/terminal") { return "https://" + app_host() + path; }

class AppTest : public ::testing::Test {
protected:
    // Tasks hold the application handle: the running ones end before it goes.
    ~AppTest() override { tasks.stop(); }

    testing::TestShell shell;
    TaskRunner tasks{2, 1};
    app::App app{shell, tasks};
};

}  // namespace corvane::app_test
