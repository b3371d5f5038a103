#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>

namespace zanvil::alerts::store {

// CompletedNotificationTarget: a row of `completed_notification_targets`: a delivery that has
// ended, without an error message when it succeeded.
struct CompletedNotificationTarget {
  static constexpr std::string_view kTable = "completed_notification_targets";
  static constexpr std::array<std::string_view, 4> kColumns{"notification_id", "target_id",
                                                            "completed_at", "error_message"};

  std::int64_t notification_id = 0;
  std::string target_id;
  double completed_at = 0;
  std::optional<std::string> error_message;

  static auto tie(auto& row) {
    return std::tie(row.notification_id, row.target_id, row.completed_at, row.error_message);
  }
  bool operator==(const CompletedNotificationTarget&) const = default;
};

}  // namespace zanvil::alerts::store
