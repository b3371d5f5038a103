/*
 * Hashing and error text for the (target id, notification id) key of a delivery row;
 * ScheduledPendingNotificationTargetSet uses the hash.
 */
#include "alerts/src/store/scheduled_pending_notification_target.hpp"

#include <functional>

#include <fmt/format.h>

namespace zanvil::alerts::store {

std::size_t ScheduledPendingNotificationTargetHash::operator()(
    const ScheduledPendingNotificationTarget& row) const {
  const std::size_t target = std::hash<std::string>{}(row.target_id);
  const std::size_t notification = std::hash<std::int64_t>{}(row.notification_id);
  // Mixes the two hashes with shifts and an added constant, so swapped or nearby pairs are less
  // likely to collide than under a plain XOR.
  return target ^ (notification + 0x9e3779b97f4a7c15ULL + (target << 6) + (target >> 2));
}

std::string describe_pending_row(const ScheduledPendingNotificationTarget& row) {
  // Used as the NotFoundError text when a completion finds no matching pending row.
  return fmt::format("PendingNotificationTarget (target={}, notification_id={})", row.target_id,
                     row.notification_id);
}

}  // namespace zanvil::alerts::store
