/*
 * Sorts a failed delivery attempt into transient or permanent and records it in the notification
 * store. Once a row's permanent failures reach kPermanentFailuresToComplete, it completes the row
 * through promote.
 */
#include "alerts/src/engine/notifications/delivery_failure.hpp"

#include <cstdint>
#include <string>

#include "alerts/src/alert_errors.hpp"
#include "alerts/src/engine/notifications/delivery_completion.hpp"

namespace zanvil::alerts {

zv::Result<RecordedFailure> record_delivery_failure(const store::NotificationStore& store,
                                                    const ScheduledPendingNotificationTarget& row,
                                                    const zv::Error& error, double now,
                                                    PromotionWaker& waker) {
  // The transient test comes first, so an error chain that also carries other errors still counts
  // as transient.
  if (const auto* transient = error.find<alert_errors::TransientOmbrexdError>()) {
    ZV_TRY(store.count_transient_failure(row, transient->what));
    return RecordedFailure::Transient;
  }
  const std::string message = "Error: " + error.debug();
  const std::int64_t count = ZV_TRY(store.count_permanent_failure(row, message, now));
  // `count` is the store's total after this failure: 1 to 4 means Retry, and 5 or more completes
  // the row with the same message.
  if (count < kPermanentFailuresToComplete) {
    return RecordedFailure::Retry;
  }
  // promote also signals the waker, so the promotion loop sees this completed row without waiting
  // out its period.
  ZV_TRY(promote(store, row, message, now, waker));
  return RecordedFailure::Completed;
}

}  // namespace zanvil::alerts
