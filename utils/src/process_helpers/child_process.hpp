#pragma once

#include <sys/types.h>

#include <optional>

#include "utils/src/error.hpp"
#include "utils/src/process_helpers/command.hpp"
#include "utils/src/process_helpers/exit_status.hpp"

namespace zv::utils::process_helpers {

// ChildProcess is a started child that this process must reap. Dropping one that has not been
// reaped kills and reaps it, so that no path leaves a zombie behind.
class ChildProcess {
 public:
  // Starts `command` with its standard input on the null device. A program that cannot be
  // executed (missing, not executable) or an output file that cannot be opened is an error
  // here, never a child that exits with 127.
  static Result<ChildProcess> spawn(const Command& command);

  ChildProcess(ChildProcess&& other) noexcept;
  ChildProcess& operator=(ChildProcess&&) = delete;
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;
  ~ChildProcess();

  pid_t pid() const { return pid_; }

  // The exit status once the child has ended (reaping it), without blocking.
  Result<std::optional<ExitStatus>> try_wait();
  // Blocks until the child has ended and reaps it.
  Result<ExitStatus> wait();
  // Sends SIGKILL; nothing to do once the child has been reaped (its pid may be reused).
  Result<void> kill();
  // Kills the child and reaps it when it ends within a short grace period. A child still
  // there after it (uninterruptible sleep, a helper that changed its user) is handed to a
  // background reaper instead of being waited for here; the result is then empty.
  std::optional<ExitStatus> kill_and_reap_or_release();
  // Leaves the waiting to a background thread that reaps the child whenever it ends; this
  // object then owns nothing. Nothing to do once the child has been reaped.
  void hand_to_reaper();

 private:
  explicit ChildProcess(pid_t pid) : pid_(pid) {}

  Result<std::optional<ExitStatus>> wait_with(int options);

  pid_t pid_ = -1;
  std::optional<ExitStatus> status_;
  bool handed_to_reaper_ = false;
};

}  // namespace zv::utils::process_helpers
