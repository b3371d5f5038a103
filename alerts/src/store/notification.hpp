#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <tuple>

namespace zanvil::alerts::store {

// NewNotification: a notification as provisioning creates it; the database assigns the id and
// the store a new uuid.
struct NewNotification {
  static constexpr std::string_view kTable = "notifications";
  static constexpr std::array<std::string_view, 4> kColumns{
      "alert_evaluation_id", "materialized_alert", "state", "created_at"};

  std::string alert_evaluation_id;  // the evaluation's uuid, not its integer id
  std::string materialized_alert;   // the alert definition as JSON at notification time
  std::string state;
  double created_at = 0;

  static auto tie(auto& row) {
    return std::tie(row.alert_evaluation_id, row.materialized_alert, row.state, row.created_at);
  }
  bool operator==(const NewNotification&) const = default;
};

// Notification: a row of `notifications`, produced from one evaluation; "pending" until no
// delivery row of it is pending, then "complete".
struct Notification {
  static constexpr std::string_view kTable = "notifications";
  static constexpr std::array<std::string_view, 6> kColumns{
      "id", "uuid", "alert_evaluation_id", "created_at", "materialized_alert", "state"};
  static constexpr std::string_view kPending = "pending";
  static constexpr std::string_view kComplete = "complete";

  std::int64_t id = 0;
  std::string uuid;
  std::string alert_evaluation_id;
  double created_at = 0;
  std::string materialized_alert;
  std::string state;

  static auto tie(auto& row) {
    return std::tie(row.id, row.uuid, row.alert_evaluation_id, row.created_at,
                    row.materialized_alert, row.state);
  }
  bool operator==(const Notification&) const = default;
};

}  // namespace zanvil::alerts::store
