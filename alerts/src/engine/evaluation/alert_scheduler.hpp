#pragma once

#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

#include "alerts/src/config.hpp"
#include "alerts/src/store/alert_schedule_store.hpp"
#include "utils/src/error.hpp"

namespace zanvil::alerts {

// AlertScheduler: picks the alerts of the next evaluation batch: due, enabled, not in flight,
// at most one per universe, and never more than the configured number in flight. An alert is
// due one scaled window after its last evaluation, times one more window per failure in a row
// (up to a bound); the store finds the due alerts (store::DueAlertsQuery). It remembers the
// alert it last handed out of each universe, so that the next pass goes on after it and every
// due alert of a universe gets its turn.
class AlertScheduler {
 public:
  // The scheduler, or the message of the first rule the configuration breaks.
  static zv::Result<AlertScheduler> create(AlertSchedulerConfig config);

  const AlertSchedulerConfig& config() const { return config_; }

  // The ids to evaluate next, in random order; empty, without asking the store, when
  // `already_scheduled` has reached the high watermark. Database errors are returned.
  // Called by one thread at a time (it moves the universes' resume points).
  zv::Result<std::vector<std::string>> get_alert_batch(
      const store::AlertScheduleStore& store,
      const std::unordered_set<std::string>& already_scheduled, double now);

  // The configuration as the store's due times are computed with it.
  store::DueTimeParameters due_time_parameters() const;

 private:
  explicit AlertScheduler(AlertSchedulerConfig config) : config_(std::move(config)) {}

  AlertSchedulerConfig config_;
  store::ResumePoints resume_;
};

// A new scheduling factor, uniform in [0.25, 0.75]: drawn when an alert is created or updated
// and whenever its evaluation starts.
double gen_scale_factor();

}  // namespace zanvil::alerts
