#pragma once

#include <cstdint>
#include <optional>

#include "utils/src/error.hpp"

namespace zanvil::alerts::store {

// DueAlerts: how many enabled alerts are due at a moment, and the earliest due time among them
// (absent when none is due).
struct DueAlerts {
  std::int64_t count = 0;
  std::optional<double> earliest_due;
};

// LoopBacklogStore: what the loops have left to do, counted for the health gauges. Each count
// reads a whole index, so callers sample it now and then rather than on every pass.
class LoopBacklogStore {
 public:
  virtual ~LoopBacklogStore() = default;

  // The enabled alerts whose stored due time is at or before `now`.
  virtual zv::Result<DueAlerts> due_alerts(double now) const = 0;

  // The delivery rows not completed yet.
  virtual zv::Result<std::int64_t> pending_deliveries() const = 0;
};

}  // namespace zanvil::alerts::store
