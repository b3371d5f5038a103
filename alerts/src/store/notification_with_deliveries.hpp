#pragma once

#include <vector>

#include "alerts/src/store/completed_notification_target.hpp"
#include "alerts/src/store/notification_list_item.hpp"
#include "alerts/src/store/pending_notification_target.hpp"

namespace zanvil::alerts::store {

// NotificationWithDeliveries: a notification with its delivery rows, those still pending and
// those that have ended, each in the order of their target ids.
struct NotificationWithDeliveries {
  NotificationListItem notification;
  std::vector<PendingNotificationTarget> pending_notification_targets;
  std::vector<CompletedNotificationTarget> completed_notification_targets;
};

}  // namespace zanvil::alerts::store
