#pragma once

#include <optional>
#include <string>

namespace zv::utils::process_helpers {

// ExitStatus is how a child process ended: a normal exit with a code, or death by a signal
// (then there is no exit code).
class ExitStatus {
 public:
  // From the status word filled in by waitpid for a child that has terminated.
  static ExitStatus from_wait_status(int wait_status);
  static ExitStatus exited(int code) { return ExitStatus(code, std::nullopt); }
  static ExitStatus killed_by(int signal) { return ExitStatus(std::nullopt, signal); }

  // The exit code when the child exited normally.
  std::optional<int> code() const { return code_; }
  // The signal that ended the child.
  std::optional<int> signal() const { return signal_; }
  bool success() const { return code_ == 0; }

  // "exit status: 3" or "signal: 9 (SIGKILL)".
  std::string to_string() const;

  bool operator==(const ExitStatus&) const = default;

 private:
  ExitStatus(std::optional<int> code, std::optional<int> signal) : code_(code), signal_(signal) {}

  std::optional<int> code_;
  std::optional<int> signal_;
};

}  // namespace zv::utils::process_helpers
