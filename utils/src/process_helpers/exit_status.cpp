/*
 * Turns a waitpid status word into either an exit code or a terminating signal, and renders either
 * one as text, adding the signal's name when sigabbrev_np knows it.
 */
#include "utils/src/process_helpers/exit_status.hpp"

#include <sys/wait.h>

#include <cstring>

#include <fmt/format.h>

namespace zv::utils::process_helpers {

ExitStatus ExitStatus::from_wait_status(int wait_status) {
  if (WIFSIGNALED(wait_status)) {
    return killed_by(WTERMSIG(wait_status));
  }
  // Any status that does not report a signal is read as a normal exit.
  return exited(WEXITSTATUS(wait_status));
}

std::string ExitStatus::to_string() const {
  if (code_) {
    return fmt::format("exit status: {}", *code_);
  }
  const char* abbreviation = sigabbrev_np(*signal_);
  if (abbreviation == nullptr) {
    return fmt::format("signal: {}", *signal_);
  }
  return fmt::format("signal: {} (SIG{})", *signal_, abbreviation);
}

}  // namespace zv::utils::process_helpers
