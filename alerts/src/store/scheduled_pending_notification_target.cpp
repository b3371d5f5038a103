#include "alerts/src/store/scheduled_pending_notification_target.hpp"

#include <functional>

namespace zanvil::alerts::store {

std::size_t ScheduledPendingNotificationTargetHash::operator()(
    const ScheduledPendingNotificationTarget& row) const {
  const std::size_t target = std::hash<std::string>{}(row.target_id);
  const std::size_t notification = std::hash<std::int64_t>{}(row.notification_id);
  return target ^ (notification + 0x9e3779b97f4a7c15ULL + (target << 6) + (target >> 2));
}

}  // namespace zanvil::alerts::store
