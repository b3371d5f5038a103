#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

#include "daemon/src/shutdown_config.hpp"
#include "daemon/src/shutdown_signaller.hpp"
#include "daemon/src/shutdown_task.hpp"

namespace zv::daemon {

// ShutdownManager is the process's one record of shutdown work: the tasks components
// registered, the effective timing, and where the process is in its stop sequence.
class ShutdownManager {
 public:
  explicit ShutdownManager(ShutdownConfig config = {});
  ShutdownManager(const ShutdownManager&) = delete;
  ShutdownManager& operator=(const ShutdownManager&) = delete;

  // Adds a task after those already registered. Once the callbacks have started, the task's
  // signal callback runs at once instead, so a late component still learns to stop.
  void register_task(ShutdownTask task);

  // Registers a task driven by a new signaller and hands the signaller to the component.
  ShutdownSignaller register_signaller();

  const ShutdownConfig& config() const { return config_; }
  // True until the shutdown callbacks start.
  bool running() const { return running_.load(); }
  // True once a shutdown has begun.
  bool pending_shutdown() const { return pending_shutdown_.load(); }

 private:
  friend bool shutdown(const std::shared_ptr<ShutdownManager>& manager);
  friend void run_shutdown_callbacks(ShutdownManager& manager);

  std::mutex tasks_mutex_;
  std::vector<ShutdownTask> tasks_;
  ShutdownConfig config_;
  std::atomic<bool> running_{true};
  std::atomic<bool> pending_shutdown_{false};
};

// The stop sequence: mark the shutdown pending, linger, then run the callbacks on their own
// thread and wait for them up to the time-out. True when they finished in time; work that
// overruns is abandoned (its thread keeps running until the process ends).
bool shutdown(const std::shared_ptr<ShutdownManager>& manager);

// Tells every component to stop, then waits for each, both in registration order.
void run_shutdown_callbacks(ShutdownManager& manager);

}  // namespace zv::daemon
