#pragma once

#include <optional>
#include <string>

namespace zanvil::alerts::store {

// ErrorLogEntry: one stored error: of an evaluation (no target) or of a delivery. `transient`
// marks the last error of a delivery that is still pending.
struct ErrorLogEntry {
  std::optional<std::string> target_id;
  std::optional<std::string> alert_id;
  double timestamp = 0;
  bool transient = false;
  std::string message;

  bool operator==(const ErrorLogEntry&) const = default;
};

}  // namespace zanvil::alerts::store
