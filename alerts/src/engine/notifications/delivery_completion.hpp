#pragma once

#include <optional>
#include <string>

#include "alerts/src/engine/notifications/promotion_waker.hpp"
#include "alerts/src/store/notification_store.hpp"
#include "utils/src/error.hpp"

namespace zanvil::alerts {

// Ends one delivery at `now`: its pending row moves to `completed_notification_targets` with
// `error_message` (none for a success), in one write transaction, and `waker` is signalled so
// that the notification is promoted at once when this was its last row. A pending row that is
// gone is a NotFoundError and changes nothing.
zv::Result<void> promote(const store::NotificationStore& store,
                         const store::ScheduledPendingNotificationTarget& row,
                         const std::optional<std::string>& error_message, double now,
                         PromotionWaker& waker);

}  // namespace zanvil::alerts
