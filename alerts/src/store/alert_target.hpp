#pragma once

#include <array>
#include <string>
#include <string_view>
#include <tuple>

namespace zanvil::alerts::store {

// AlertTarget: a row of `alert_targets`: the alert notifies the target.
struct AlertTarget {
  static constexpr std::string_view kTable = "alert_targets";
  static constexpr std::array<std::string_view, 2> kColumns{"alert_id", "target_id"};

  std::string alert_id;
  std::string target_id;

  static auto tie(auto& row) { return std::tie(row.alert_id, row.target_id); }
  bool operator==(const AlertTarget&) const = default;
};

}  // namespace zanvil::alerts::store
