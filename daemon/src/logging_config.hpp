#pragma once

#include <string>

namespace zv::daemon {

// LoggingConfig is the "logging" section of a service configuration: the log filter
// expression, a level name ("warn") or comma-separated target=level directives.
struct LoggingConfig {
  std::string level = "info";
};

}  // namespace zv::daemon
