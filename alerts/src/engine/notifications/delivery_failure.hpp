#pragma once

#include "alerts/src/engine/notifications/pending_notification_scheduler.hpp"
#include "alerts/src/engine/notifications/promotion_waker.hpp"
#include "alerts/src/store/notification_store.hpp"
#include "utils/src/error.hpp"

namespace zanvil::alerts {

// A delivery row completes with its error from this many permanent failures on.
inline constexpr std::int64_t kPermanentFailuresToComplete = 5;

// RecordedFailure: what recording a failed delivery did to its row.
enum class RecordedFailure {
  Transient,  // counted; the row is tried again at the next pass
  Retry,      // counted as permanent; tried again after its back-off
  Completed,  // the fifth permanent failure: moved to the completed rows with its message
};

// Records the failure of one delivery attempt at `now`. A failure that carries a
// TransientOmbrexdError anywhere in its chain only counts and keeps that error's own message;
// it leaves last_tried_at alone. Any other failure is permanent: counted, timed and kept as
// "Error: " + its debug form, and the fifth one completes the row.
zv::Result<RecordedFailure> record_delivery_failure(const store::NotificationStore& store,
                                                    const ScheduledPendingNotificationTarget& row,
                                                    const zv::Error& error, double now,
                                                    PromotionWaker& waker);

}  // namespace zanvil::alerts
