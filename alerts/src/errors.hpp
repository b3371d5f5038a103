#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "utils/src/error.hpp"

// The alerting program's error kinds; the API answers each with its own status.
namespace zanvil::alerts {

// InvalidArgError: a request value that cannot be used; `reason` stands where the value would.
struct InvalidArgError {
  std::string arg;
  std::string reason;
  std::string message() const { return "invalid argument " + arg + " value '" + reason + "'"; }
};

// NotFoundError: the alert, target, evaluation or notification does not exist (in this scope).
struct NotFoundError {
  std::string what;
  std::string message() const { return what + " not found"; }
};

// RequestFailedError: a call to another service failed.
struct RequestFailedError {
  std::string kind;
  std::string reason;
  std::string message() const { return kind + " request failed: " + reason; }
};

// InvalidFormatError: stored data does not have the expected shape.
struct InvalidFormatError {
  std::string what;
  std::string message() const { return "invalid format for " + what; }
};

// InvariantViolatedError: a state the program should never reach.
struct InvariantViolatedError {
  std::string what;
  std::string message() const { return "An internal invariant was violated: " + what; }
};

// TransientOmbrexdError: a query-server failure worth retrying.
struct TransientOmbrexdError {
  std::string what;
  std::string message() const { return "Nonfatal ombrexd error " + what; }
};

// WorkflowFailedError: the workflow command did not succeed; no code when a signal ended it.
struct WorkflowFailedError {
  std::optional<std::int32_t> exit_code;
  std::string message() const {
    return "Workflow process exited abnormally. Exit code: " +
           (exit_code ? "Some(" + std::to_string(*exit_code) + ")" : std::string("None"));
  }
};

// StartupError: context of a start-up failure.
struct StartupError {
  std::string why;
  std::string message() const { return "failed initialization: " + why; }
};

inline zv::Error err_invalid_arg(std::string arg, std::string reason) {
  return zv::Error(InvalidArgError{std::move(arg), std::move(reason)});
}

}  // namespace zanvil::alerts
