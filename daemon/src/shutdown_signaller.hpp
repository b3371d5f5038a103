#pragma once

#include <memory>
#include <utility>

#include "daemon/src/shutdown_task.hpp"
#include "utils/src/time_helpers.hpp"

namespace zv::daemon {

// SleepResult tells a component whether it should go on after an interruptible sleep.
struct SleepResult {
  bool running;
};

// ShutdownSignaller is a component's side of a shutdown task: it learns that the service is
// shutting down (a flag, a blocking wait, or a sleep that ends early) and reports completion,
// explicitly or by being destroyed, so that a component whose thread ends counts as stopped.
class ShutdownSignaller {
 public:
  // A signaller and the task that drives it; the task goes to the shutdown manager.
  static std::pair<ShutdownSignaller, ShutdownTask> create();

  ShutdownSignaller(ShutdownSignaller&& other) noexcept = default;
  ShutdownSignaller& operator=(ShutdownSignaller&& other) noexcept;
  ShutdownSignaller(const ShutdownSignaller&) = delete;
  ShutdownSignaller& operator=(const ShutdownSignaller&) = delete;
  ~ShutdownSignaller();

  // Read without locking, as often as a component likes.
  bool shutting_down() const;

  // Sleeps for `span` or until shutdown begins, whichever comes first.
  SleepResult sleep(utils::Duration span) const;

  // Blocks until shutdown begins.
  void wait_for_shutdown() const;

  // Reports that the component has stopped; the manager's wait for it ends.
  void complete();

  struct State;

 private:
  explicit ShutdownSignaller(std::shared_ptr<State> state);

  std::shared_ptr<State> state_;
};

}  // namespace zv::daemon
