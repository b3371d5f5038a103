#pragma once

#include <string>

#include "utils/src/error.hpp"

namespace zv::service {

// ConfigValidationError: a configuration that reads fine but cannot be run.
struct ConfigValidationError {
  std::string msg;
  std::string message() const { return "ConfigValidation: " + msg; }
};

inline Error err_config_validation(std::string msg) {
  return Error(ConfigValidationError{std::move(msg)});
}

}  // namespace zv::service
