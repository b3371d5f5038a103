/*
 * Completes one delivery in the notification store, then wakes the promotion loop.
 */
#include "alerts/src/engine/notifications/delivery_completion.hpp"

namespace zanvil::alerts {

zv::Result<void> promote(const store::NotificationStore& store,
                         const store::ScheduledPendingNotificationTarget& row,
                         const std::optional<std::string>& error_message, double now,
                         PromotionWaker& waker) {
  // A failed store write returns before the signal, so the waker is signalled only after the row
  // has moved.
  ZV_TRY(store.complete_delivery(row, error_message, now));
  waker.signal();
  return {};
}

}  // namespace zanvil::alerts
