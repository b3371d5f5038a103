#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <tuple>

namespace zanvil::alerts::store {

// NotificationKind: why a notification was made: "trigger" for an evaluation in which some
// group reached warning or critical level, "recovery" for the first successful evaluation of a
// firing alert in which none did.
struct NotificationKind {
  static constexpr std::string_view kTrigger = "trigger";
  static constexpr std::string_view kRecovery = "recovery";
};

// NewNotification: a notification as provisioning creates it; the database assigns the id and
// the store a new uuid.
struct NewNotification {
  static constexpr std::string_view kTable = "notifications";
  static constexpr std::array<std::string_view, 5> kColumns{
      "alert_evaluation_id", "materialized_alert", "state", "created_at", "kind"};

  std::string alert_evaluation_id;  // the evaluation's uuid, not its integer id
  std::string materialized_alert;   // the alert definition as JSON at notification time
  std::string state;
  double created_at = 0;
  std::string kind{NotificationKind::kTrigger};

  static auto tie(auto& row) {
    return std::tie(row.alert_evaluation_id, row.materialized_alert, row.state, row.created_at,
                    row.kind);
  }
  bool operator==(const NewNotification&) const = default;
};

// Notification: a row of `notifications`, produced from one evaluation; "pending" until no
// delivery row of it is pending, then "complete". Its kind is a NotificationKind.
struct Notification {
  static constexpr std::string_view kTable = "notifications";
  static constexpr std::array<std::string_view, 7> kColumns{
      "id", "uuid", "alert_evaluation_id", "created_at", "materialized_alert", "state", "kind"};
  static constexpr std::string_view kPending = "pending";
  static constexpr std::string_view kComplete = "complete";

  std::int64_t id = 0;
  std::string uuid;
  std::string alert_evaluation_id;
  double created_at = 0;
  std::string materialized_alert;
  std::string state;
  std::string kind;

  static auto tie(auto& row) {
    return std::tie(row.id, row.uuid, row.alert_evaluation_id, row.created_at,
                    row.materialized_alert, row.state, row.kind);
  }
  bool operator==(const Notification&) const = default;
};

}  // namespace zanvil::alerts::store
