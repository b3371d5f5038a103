#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <unordered_set>

namespace zanvil::alerts::store {

// ScheduledPendingNotificationTarget: the key of one delivery row (notification, target), as
// the delivery scheduler hands it to the workers.
struct ScheduledPendingNotificationTarget {
  std::string target_id;
  std::int64_t notification_id = 0;

  bool operator==(const ScheduledPendingNotificationTarget&) const = default;
};

struct ScheduledPendingNotificationTargetHash {
  std::size_t operator()(const ScheduledPendingNotificationTarget& row) const;
};

// The row as errors name it: "PendingNotificationTarget (target=..., notification_id=...)".
std::string describe_pending_row(const ScheduledPendingNotificationTarget& row);

using ScheduledPendingNotificationTargetSet =
    std::unordered_set<ScheduledPendingNotificationTarget, ScheduledPendingNotificationTargetHash>;

}  // namespace zanvil::alerts::store
