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

 private:
  explicit ChildProcess(pid_t pid) : pid_(pid) {}

  Result<std::optional<ExitStatus>> wait_with(int options);

  pid_t pid_ = -1;
  std::optional<ExitStatus> status_;
};

}  // namespace zv::utils::process_helpers
