#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>

namespace zanvil::alerts::store {

// PendingNotificationTarget: a row of `pending_notification_targets`: one (notification,
// target) delivery still to be made, with its failure counts and back-off state.
struct PendingNotificationTarget {
  static constexpr std::string_view kTable = "pending_notification_targets";
  static constexpr std::array<std::string_view, 7> kColumns{
      "notification_id", "target_id",          "permanent_error_count",  "transient_error_count",
      "last_tried_at",   "last_error_message", "scheduling_scale_factor"};

  std::int64_t notification_id = 0;
  std::string target_id;
  std::int64_t permanent_error_count = 0;
  std::int64_t transient_error_count = 0;
  double last_tried_at = 0;
  std::optional<std::string> last_error_message;
  double scheduling_scale_factor = 0;

  static auto tie(auto& row) {
    return std::tie(row.notification_id, row.target_id, row.permanent_error_count,
                    row.transient_error_count, row.last_tried_at, row.last_error_message,
                    row.scheduling_scale_factor);
  }
  bool operator==(const PendingNotificationTarget&) const = default;

  // A fresh delivery row: never tried, so the scheduler picks it at its next pass.
  static PendingNotificationTarget never_tried(std::int64_t notification, std::string target) {
    return PendingNotificationTarget{.notification_id = notification,
                                     .target_id = std::move(target),
                                     .permanent_error_count = 0,
                                     .transient_error_count = 0,
                                     .last_tried_at = 0.0,
                                     .last_error_message = std::nullopt,
                                     .scheduling_scale_factor = 1.0};
  }
};

}  // namespace zanvil::alerts::store
