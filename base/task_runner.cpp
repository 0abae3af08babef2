// The async task runner (see task_runner.h).
#include "base/task_runner.h"

namespace corvane {

TaskRunner::TaskRunner(std::size_t workers, std::size_t blocking_workers)
    : tasks_(workers), blocking_(blocking_workers) {}

TaskRunner::~TaskRunner() { stop(); }

void TaskRunner::spawn(std::function<void()> task) { asio::post(tasks_, std::move(task)); }

void TaskRunner::spawn(asio::awaitable<void> task) {
    asio::co_spawn(tasks_, std::move(task), [](std::exception_ptr) {});
}

void TaskRunner::stop() {
    // Set before the joins, which wait for running work: a transfer polling stopping() must see it
    // to give up.
    stopping_ = true;
    // Both pools stop before either is joined, so neither starts queued work during the wait.
    tasks_.stop();
    blocking_.stop();
    tasks_.join();
    blocking_.join();
}

}  // namespace corvane
