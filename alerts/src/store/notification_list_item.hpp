#pragma once

#include <cstdint>
#include <string>

namespace zanvil::alerts::store {

// NotificationListItem: a notification with its evaluation's alert and counts, as the history
// lists it. The integer id orders pages; the uuid is the public identifier.
struct NotificationListItem {
  std::int64_t id = 0;
  std::string uuid;
  std::string alert_id;
  std::string alert_evaluation_id;  // the evaluation's uuid
  std::string state;
  double created_at = 0;
  std::int64_t warning_trigger_count = 0;
  std::int64_t critical_trigger_count = 0;
  std::int64_t warning_group_count = 0;
  std::int64_t critical_group_count = 0;
  std::string kind;  // a NotificationKind

  bool operator==(const NotificationListItem&) const = default;
};

}  // namespace zanvil::alerts::store
