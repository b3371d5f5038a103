#pragma once

#include <string>

#include "alerts/src/store/scheduled_pending_notification_target.hpp"

#include <fmt/format.h>

// The four reads of a delivery's context (NotificationStore::delivery_context), named as the
// context of the RecordNotFound error when one finds no row: the same words on every database.
namespace zanvil::alerts::store::delivery_context_reads {

inline std::string target_scope(const ScheduledPendingNotificationTarget& row) {
  return fmt::format("reading the universe and project of target {}", row.target_id);
}

inline std::string workflow(const ScheduledPendingNotificationTarget& row) {
  return fmt::format("reading the workflow of target {}", row.target_id);
}

inline std::string evaluation(const ScheduledPendingNotificationTarget& row) {
  return fmt::format("reading the evaluation of notification {} for target {}", row.notification_id,
                     row.target_id);
}

inline std::string alert(const ScheduledPendingNotificationTarget& row) {
  return fmt::format("reading the alert of notification {}", row.notification_id);
}

}  // namespace zanvil::alerts::store::delivery_context_reads
