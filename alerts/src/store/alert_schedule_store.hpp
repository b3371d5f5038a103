#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "utils/src/error.hpp"

namespace zanvil::alerts::store {

// SchedulerQueryResult: a due alert with the universe it competes in. `next_due` is the stored
// due time it was found by, absent when it was found by the due condition itself.
struct SchedulerQueryResult {
  std::string universe;  // the universe's name
  std::string id;
  std::string universe_id;
  std::optional<double> next_due;
};

// DueAlertsQuery: when an enabled alert is due at `now`:
//   last_evaluated + min(consecutive_failures + 1, max_linear_backoff_iters)
//     * min(query_period, max_evaluation_interval)
//     * (scheduling_scale_factor * jitter_multiplier + (1 - jitter_multiplier) * 0.5) <= now
// The left side, stored per alert, is the alert's due time.
struct DueAlertsQuery {
  std::int32_t max_linear_backoff_iters = 0;
  double max_evaluation_interval = 0;  // seconds
  double jitter_multiplier = 0;
  double now = 0;
};

// DueTimeParameters: the scheduler configuration that due times are computed with.
struct DueTimeParameters {
  std::int32_t max_linear_backoff_iters = 0;
  double max_evaluation_interval = 0;  // seconds
  double jitter_multiplier = 0;
  bool operator==(const DueTimeParameters&) const = default;
};

// ResumePoint: where a universe's next search for a due alert starts: just after the alert
// last handed out of it, in (due time, id) order.
struct ResumePoint {
  double next_due = 0;
  std::string id;
};

// ResumePoints: by universe id.
using ResumePoints = std::unordered_map<std::string, ResumePoint>;

// FillProgress: told how many rows are done out of how many, after each batch of a fill.
using FillProgress = std::function<void(std::int64_t done, std::int64_t total)>;

// AlertScheduleStore: the alert scheduler's batch read, and the stored due times it uses.
class AlertScheduleStore {
 public:
  virtual ~AlertScheduleStore() = default;

  // For each universe with a due, enabled alert that is not in `excluded`: one such alert, in
  // the order of the universes' ids. When every enabled alert has a due time computed with the
  // query's configuration, each universe's alert is the first due one after its resume point
  // in `resume` (wrapping to the earliest due one); otherwise every due alert is read and one
  // of each universe picked at random.
  virtual zv::Result<std::vector<SchedulerQueryResult>> due_alerts_one_per_universe(
      const DueAlertsQuery& query, const std::unordered_set<std::string>& excluded,
      const ResumePoints& resume) const = 0;

  // Computes the due time of every enabled alert that has none, or of every alert when they
  // were computed with other parameters, in batches (each reported to `progress`), and then
  // records `parameters` as those of the stored due times. Answers how many alerts it computed.
  virtual zv::Result<std::int64_t> fill_due_times(const DueTimeParameters& parameters,
                                                  const FillProgress& progress) const = 0;
};

}  // namespace zanvil::alerts::store
