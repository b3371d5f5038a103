#pragma once

#include <array>
#include <string>
#include <string_view>
#include <tuple>

namespace zanvil::alerts::store {

// Target: a row of `targets`: a notification target of a project. Its kind is "workflow1",
// whose settings are a Workflow1TargetConfiguration. Every target is notified when an alert
// that names it fires; with notify_on_recovery also when that alert recovers.
struct Target {
  static constexpr std::string_view kTable = "targets";
  static constexpr std::array<std::string_view, 5> kColumns{"id", "project_id", "name",
                                                            "target_type", "notify_on_recovery"};
  static constexpr std::string_view kWorkflow1 = "workflow1";

  std::string id;
  std::string project_id;
  std::string name;
  std::string target_type;
  bool notify_on_recovery = false;

  static auto tie(auto& row) {
    return std::tie(row.id, row.project_id, row.name, row.target_type, row.notify_on_recovery);
  }
  bool operator==(const Target&) const = default;
};

}  // namespace zanvil::alerts::store
