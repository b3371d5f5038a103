#pragma once

#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

#include "alerts/src/config.hpp"
#include "utils/src/error.hpp"

namespace SQLite {
class Database;
}

namespace zanvil::alerts {

// When an enabled alert is due: one scaled window after its last evaluation, times one more
// window per failure in a row (up to a bound). Bound: the back-off bound, the longest
// interval, the jitter weight twice, and now.
inline constexpr std::string_view kDueCondition =
    "alerts.last_evaluated + min(alerts.consecutive_failures + 1, ?) * "
    "min(alerts.query_period, ?) * (alerts.scheduling_scale_factor * ? + (1.0 - ?) * 0.5) <= ?";

// SchedulerQueryResult: a due alert as the scheduler's query returns it, with the name of the
// universe it competes in.
struct SchedulerQueryResult {
  std::string universe;
  std::string id;
};

// AlertScheduler: picks the alerts of the next evaluation batch: due, enabled, not in flight,
// at most one per universe, and never more than the configured number in flight.
class AlertScheduler {
 public:
  // The scheduler, or the message of the first rule the configuration breaks.
  static zv::Result<AlertScheduler> create(AlertSchedulerConfig config);

  const AlertSchedulerConfig& config() const { return config_; }

  // The ids to evaluate next, in random order; empty when `already_scheduled` has reached the
  // high watermark. Database errors are returned.
  zv::Result<std::vector<std::string>> get_alert_batch(
      SQLite::Database& conn, const std::unordered_set<std::string>& already_scheduled,
      double now) const;

 private:
  explicit AlertScheduler(AlertSchedulerConfig config) : config_(std::move(config)) {}

  zv::Result<std::vector<SchedulerQueryResult>> due_alerts_one_per_universe(
      SQLite::Database& conn, const std::unordered_set<std::string>& already_scheduled,
      double now) const;

  AlertSchedulerConfig config_;
};

// A new scheduling factor, uniform in [0.25, 0.75]: drawn when an alert is created or updated
// and whenever its evaluation starts.
double gen_scale_factor();

}  // namespace zanvil::alerts
