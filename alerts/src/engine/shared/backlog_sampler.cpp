/*
 * Throttles the backlog gauges of the evaluation and delivery loops. Both sampling methods pass
 * through due(), which admits a call only when a store exists and a full period has passed since
 * the last admitted call. Admitted calls read counts from the store and set the gauges.
 */
#include "alerts/src/engine/shared/backlog_sampler.hpp"

#include <algorithm>

#include "alerts/src/engine/evaluation/alert_evaluation_metrics.hpp"
#include "alerts/src/engine/notifications/pending_notification_metrics.hpp"

namespace zanvil::alerts {

bool BacklogSampler::due(SteadyClock::time_point at) {
  // The first call is always due when a store exists; one `last_sample_` serves both methods, so
  // on one instance they share a single period.
  if (!store_ || (last_sample_ && at - *last_sample_ < period_)) {
    return false;
  }
  // The time is recorded before the store is read, so a failed read still waits a full period
  // before the next try.
  last_sample_ = at;
  return true;
}

zv::Result<void> BacklogSampler::sample_due_alerts(double now, std::size_t in_flight,
                                                   SteadyClock::time_point at) {
  if (!due(at)) {
    return {};
  }
  const store::DueAlerts due_alerts = ZV_TRY(store_->due_alerts(now));
  auto& metrics = alert_evaluation_metrics();
  // Handed-out alerts stay due until their evaluation is recorded.
  const auto waiting =
      std::max<std::int64_t>(0, due_alerts.count - static_cast<std::int64_t>(in_flight));
  metrics.due_alerts.set(static_cast<double>(waiting));
  // Example: earliest due time 90 and now 100 give 10 s; an earliest due time in the future gives
  // 0.
  metrics.overdue_seconds.set(
      due_alerts.earliest_due ? std::max(0.0, now - *due_alerts.earliest_due) : 0.0);
  return {};
}

zv::Result<void> BacklogSampler::sample_pending_deliveries(SteadyClock::time_point at) {
  if (!due(at)) {
    return {};
  }
  const std::int64_t pending = ZV_TRY(store_->pending_deliveries());
  pending_notification_metrics().pending_deliveries.set(static_cast<double>(pending));
  return {};
}

}  // namespace zanvil::alerts
