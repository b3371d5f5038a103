#pragma once

#include <cstddef>
#include <vector>

#include "alerts/src/store/notification_store.hpp"
#include "alerts/src/store/scheduled_pending_notification_target.hpp"
#include "utils/src/error.hpp"

namespace zanvil::alerts {

using store::ScheduledPendingNotificationTarget;
using store::ScheduledPendingNotificationTargetHash;
using store::ScheduledPendingNotificationTargetSet;

// PendingNotificationScheduler: picks the next delivery rows to attempt. The retry back-off is
// applied by the store; at most one row per universe enters a batch so that one universe's
// backlog cannot starve the others, and rows in flight are never picked twice. The caller
// keeps the row last handed out of each universe (`resume`), where the next pass goes on.
class PendingNotificationScheduler {
 public:
  // Seconds of back-off per recorded failure, and the most an unscaled back-off reaches.
  static constexpr double kSecondsPerError = 1.0;
  static constexpr double kMaxBackoffSeconds = 600.0;
  static constexpr store::DeliveryBackoff kBackoff{.seconds_per_error = kSecondsPerError,
                                                   .max_backoff_seconds = kMaxBackoffSeconds};

  // The rows eligible at `time` (epoch seconds), one per universe in random order, none of
  // `already_scheduled`, and no more than leaves `already_scheduled` at `max_scheduled`.
  // Nothing is asked of the store when `already_scheduled` holds `high_watermark` rows or more.
  static zv::Result<std::vector<ScheduledPendingNotificationTarget>> get_batch(
      const store::NotificationStore& store, double time,
      const ScheduledPendingNotificationTargetSet& already_scheduled, std::size_t high_watermark,
      std::size_t max_scheduled, store::DeliveryResumePoints& resume);
};

// The factor, uniform in [0.5, 1.0], by which each attempt rescales its row's back-off.
double gen_notification_scale_factor();

}  // namespace zanvil::alerts
