#pragma once

#include <array>
#include <string>
#include <string_view>
#include <tuple>

namespace zanvil::alerts::store {

// Workflow1TargetConfiguration: a row of `workflow1_target_configurations`: the workflow that
// delivery runs for one target.
struct Workflow1TargetConfiguration {
  static constexpr std::string_view kTable = "workflow1_target_configurations";
  static constexpr std::array<std::string_view, 3> kColumns{"id", "target_id", "workflow_name"};
  // What a target without its row answers: "workflow1_target_configuration not found".
  static constexpr std::string_view kNotFoundWhat = "workflow1_target_configuration";

  std::string id;
  std::string target_id;
  std::string workflow_name;

  static auto tie(auto& row) { return std::tie(row.id, row.target_id, row.workflow_name); }
  bool operator==(const Workflow1TargetConfiguration&) const = default;
};

}  // namespace zanvil::alerts::store
