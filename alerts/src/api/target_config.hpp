#pragma once

#include <array>
#include <string>
#include <string_view>
#include <variant>

#include "utils/src/json/json_reader.hpp"

#include <nlohmann/json.hpp>

namespace zanvil::alerts::api {

// Workflow1: the settings of a workflow target: the query server's workflow watcher that
// delivery runs for each notification.
struct Workflow1 {
  std::string workflow_name;
  bool operator==(const Workflow1&) const = default;
};

// TargetType: the kind of a target with its settings. Written as two members of the
// enclosing object: the tag `target_type` ("workflow1") and the settings under the tag's name.
using TargetType = std::variant<Workflow1>;

inline constexpr std::array<std::string_view, 1> target_type_names = {"workflow1"};

// TargetConfig: a target as a client writes it. Every target is notified when an alert that
// names it fires; with notify_on_recovery also when the alert is back under its thresholds.
struct TargetConfig {
  std::string name;  // shown to users; need not be unique
  TargetType target_type;
  bool notify_on_recovery = false;
  bool operator==(const TargetConfig&) const = default;
};

// `name`, `target_type` (one of target_type_names) and its settings are required;
// `notify_on_recovery` reads false when absent, so a body written before it existed keeps its
// meaning.
zv::json::ReadResult<TargetConfig> read_target_config(const zv::json::Json& value);

// Appends `notify_on_recovery`, the member after the settings.
void write_recovery_member(nlohmann::ordered_json& out, const TargetConfig& config);

// Appends `target_type` and the settings member.
void write_target_type_members(nlohmann::ordered_json& out, const TargetType& target_type);

}  // namespace zanvil::alerts::api
