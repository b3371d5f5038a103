#pragma once

#include <string>

#include "utils/src/error.hpp"

// The framework's common error kinds; each is carried inside a zv::Error and recognised again
// by type. The alerting program has a family of its own with some of the same names
// (zanvil::alerts::alert_errors, in alerts/src/alert_errors.hpp) that answers differently over
// HTTP: the framework's conversion answers zv::utils::InvalidArgError with 400 and code 32768
// and knows nothing of the alerting kinds. Name these with their namespace
// (utils::NotFoundError) wherever both families are in reach.
namespace zv::utils {

// InitializationError: something the service needs at start-up could not be set up.
struct InitializationError {
  std::string why;
  std::string message() const { return "failed initialization: " + why; }
};

// InvalidArgError: a caller passed a value that cannot be used.
struct InvalidArgError {
  std::string arg_name;
  std::string arg_val;
  std::string message() const {
    return "invalid argument " + arg_name + " value '" + arg_val + "'";
  }
};

// NotFoundError: the thing looked for does not exist.
struct NotFoundError {
  std::string what;
  std::string message() const { return what + " not found"; }
};

// InvalidFormatError: stored or received data does not have the expected shape.
struct InvalidFormatError {
  std::string context;
  std::string message() const { return "invalid format for " + context; }
};

// SubprocessTimeoutError: a child process ran past its time-out and was killed.
struct SubprocessTimeoutError {
  std::string message() const { return "subprocess execution timed out"; }
};

// Builds a NotFoundError from borrowed or owned text.
inline Error err_not_found(std::string what) {
  return Error(NotFoundError{std::move(what)});
}

}  // namespace zv::utils
