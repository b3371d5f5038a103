#pragma once

#include <string>

#include "alerts/src/api/target_config.hpp"

#include <nlohmann/json.hpp>

namespace zanvil::alerts::api {

// FullTarget: a target as the API answers it: the configuration as the client sent it, with
// the target's id and the universe and project it belongs to.
struct FullTarget {
  std::string id;
  std::string universe;
  std::string project;
  TargetConfig config;
  bool operator==(const FullTarget&) const = default;
};

// `id`, `universe`, `project`, `name`, `target_type`, the settings member, then
// `notify_on_recovery`.
nlohmann::ordered_json to_json(const FullTarget& target);

}  // namespace zanvil::alerts::api
