#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "utils/src/error.hpp"

// The alerting program's error kinds. They are a family apart from the framework's kinds of the
// same names in utils/src/error_kinds.hpp (namespace zv::utils), and answer differently: the
// alerts API recognises alert_errors::NotFoundError itself (404, code 4), and every other kind
// of this file reaches the client as 400 with code 65536, whereas the framework's
// zv::utils::InvalidArgError answers 400 with code 32768. Always name them with their
// namespace (alert_errors::NotFoundError) so that a find<> says which family it looks for.
namespace zanvil::alerts::alert_errors {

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

}  // namespace zanvil::alerts::alert_errors
