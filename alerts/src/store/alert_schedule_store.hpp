#pragma once

#include <cstdint>
#include <string>
#include <unordered_set>
#include <vector>

#include "utils/src/error.hpp"

namespace zanvil::alerts::store {

// SchedulerQueryResult: a due alert with the name of the universe it competes in.
struct SchedulerQueryResult {
  std::string universe;
  std::string id;
};

// DueAlertsQuery: when an enabled alert is due at `now`:
//   last_evaluated + min(consecutive_failures + 1, max_linear_backoff_iters)
//     * min(query_period, max_evaluation_interval)
//     * (scheduling_scale_factor * jitter_multiplier + (1 - jitter_multiplier) * 0.5) <= now
struct DueAlertsQuery {
  std::int32_t max_linear_backoff_iters = 0;
  double max_evaluation_interval = 0;  // seconds
  double jitter_multiplier = 0;
  double now = 0;
};

// AlertScheduleStore: the alert scheduler's batch read.
class AlertScheduleStore {
 public:
  virtual ~AlertScheduleStore() = default;

  // For each universe with a due, enabled alert that is not in `excluded`: one such alert,
  // picked at random, in the order of the universes' ids.
  virtual zv::Result<std::vector<SchedulerQueryResult>> due_alerts_one_per_universe(
      const DueAlertsQuery& query, const std::unordered_set<std::string>& excluded) const = 0;
};

}  // namespace zanvil::alerts::store
