#include "daemon/src/shutdown_manager.hpp"

#include <string_view>
#include <thread>
#include <utility>

#include "daemon/src/deadline.hpp"
#include "utils/src/log.hpp"
#include "utils/src/thread_joiner.hpp"

namespace zv::daemon {
namespace {

constexpr std::string_view kTarget = "zv_daemon::shutdown_manager";

void linger(utils::Duration span) {
  if (span == utils::Duration::zero()) {
    return;
  }
  log::info(kTarget, "Lingering for {} seconds", utils::to_seconds(span));
  std::this_thread::sleep_for(span);
  log::info(kTarget, "Linger complete");
}

// Runs each callback of `member` at most once: it is taken out before it runs.
void run_each(std::vector<ShutdownTask>& tasks,
              std::move_only_function<void()> ShutdownTask::*member) {
  for (ShutdownTask& task : tasks) {
    if (auto callback = std::exchange(task.*member, nullptr)) {
      callback();
    }
  }
}

}  // namespace

ShutdownManager::ShutdownManager(ShutdownConfig config) : config_(config) {}

void ShutdownManager::register_task(ShutdownTask task) {
  {
    std::lock_guard lock(tasks_mutex_);
    if (running_.load()) {
      tasks_.push_back(std::move(task));
      return;
    }
  }
  if (task.signal_callback) {
    task.signal_callback();
  }
}

ShutdownSignaller ShutdownManager::register_signaller() {
  auto [signaller, task] = ShutdownSignaller::create();
  register_task(std::move(task));
  return std::move(signaller);
}

bool shutdown(const std::shared_ptr<ShutdownManager>& manager) {
  manager->pending_shutdown_.store(true);
  linger(manager->config_.linger_timeout);
  auto callbacks = utils::thread_joiner::spawn("shutdown callbacks",
                                               [manager] { run_shutdown_callbacks(*manager); });
  const bool finished = callbacks.join_until(deadline_after(manager->config_.timeout));
  if (!finished) {
    log::warn(kTarget, "Reached timeout while shutting down");
  }
  return finished;
}

void run_shutdown_callbacks(ShutdownManager& manager) {
  log::info(kTarget, "Shutting down");
  // The tasks leave the list under the lock but run outside it, so that a callback that
  // registers work (or a component registering late) cannot deadlock against the sequence.
  std::vector<ShutdownTask> tasks;
  {
    std::lock_guard lock(manager.tasks_mutex_);
    manager.running_.store(false);
    tasks = std::exchange(manager.tasks_, {});
  }
  run_each(tasks, &ShutdownTask::signal_callback);
  run_each(tasks, &ShutdownTask::wait_callback);
}

}  // namespace zv::daemon
