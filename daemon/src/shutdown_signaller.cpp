/*
 * Implements the State that a signaller shares, through shared_ptr, with both callbacks of its
 * task. The manager's signal callback sets the shutdown flag and wakes every sleeper. The wait
 * callback blocks until the signaller completes, which happens explicitly, on destruction or when
 * the signaller is overwritten by move assignment.
 */
#include "daemon/src/shutdown_signaller.hpp"

#include <atomic>
#include <condition_variable>
#include <mutex>

#include "daemon/src/deadline.hpp"

namespace zv::daemon {

// State is shared by a signaller and its task's callbacks. The flag is atomic for lock-free
// reads; it changes under the mutex so that no sleeper misses the wake-up.
struct ShutdownSignaller::State {
  std::mutex mutex;
  std::condition_variable changed;
  std::atomic<bool> shutting_down{false};
  bool completed = false;

  void begin_shutdown() {
    {
      std::lock_guard lock(mutex);
      shutting_down.store(true);
    }
    changed.notify_all();
  }

  void complete() {
    {
      std::lock_guard lock(mutex);
      completed = true;
    }
    changed.notify_all();
  }

  void wait_completed() {
    std::unique_lock lock(mutex);
    // The manager's wait callback blocks here until complete runs; a signaller that is never
    // completed or destroyed holds the manager until its timeout.
    changed.wait(lock, [&] { return completed; });
  }
};

std::pair<ShutdownSignaller, ShutdownTask> ShutdownSignaller::create() {
  auto state = std::make_shared<State>();
  ShutdownTask task{
      .signal_callback = [state] { state->begin_shutdown(); },
      .wait_callback = [state] { state->wait_completed(); },
  };
  // Three owners share the state, so it outlives whichever of signaller and callbacks goes first.
  return {ShutdownSignaller(std::move(state)), std::move(task)};
}

ShutdownSignaller::ShutdownSignaller(std::shared_ptr<State> state) : state_(std::move(state)) {}

ShutdownSignaller& ShutdownSignaller::operator=(ShutdownSignaller&& other) noexcept {
  if (this != &other) {
    // The signaller being overwritten reports completion first, so the wait callback of its old
    // task is not left blocked forever.
    complete();
    state_ = std::move(other.state_);
  }
  return *this;
}

ShutdownSignaller::~ShutdownSignaller() {
  // A moved-from signaller holds a null state_, which complete skips.
  complete();
}

bool ShutdownSignaller::shutting_down() const {
  return state_->shutting_down.load();
}

SleepResult ShutdownSignaller::sleep(utils::Duration span) const {
  std::unique_lock lock(state_->mutex);
  // A zero or negative span gives a deadline of now, so the call returns at once with the current
  // flag; a huge span saturates and waits only for shutdown.
  state_->changed.wait_until(lock, deadline_after(span),
                             [&] { return state_->shutting_down.load(); });
  // The flag is read under the lock, so the result is false whenever shutdown began before the
  // wait ended, even when the deadline passed too.
  return SleepResult{.running = !state_->shutting_down.load()};
}

void ShutdownSignaller::wait_for_shutdown() const {
  std::unique_lock lock(state_->mutex);
  state_->changed.wait(lock, [&] { return state_->shutting_down.load(); });
}

void ShutdownSignaller::complete() {
  if (state_) {
    state_->complete();
  }
}

}  // namespace zv::daemon
