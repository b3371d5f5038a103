#pragma once

#include <string>
#include <vector>

#include "alerts/src/definitions/trigger.hpp"
#include "utils/src/json/json_reader.hpp"

#include <nlohmann/json.hpp>

namespace zanvil::alerts {

// MaterializedAlertConfiguration: an alert definition as a client writes it: the query and
// its window, notification pacing, the triggers and the targets to notify.
struct MaterializedAlertConfiguration {
  std::string name;
  bool enabled = false;
  std::string query;  // a query request as JSON text
  double query_period = 0;
  double min_notification_interval = 0;
  double mute_until = 0;
  std::vector<Trigger> triggers;
  std::vector<std::string> targets;  // target ids of the alert's project

  bool operator==(const MaterializedAlertConfiguration&) const = default;
};

// Reads the eight members of a configuration from `object`, every one required; other members
// are ignored, so the same reader serves the flat materialised alert.
zv::json::ReadResult<MaterializedAlertConfiguration> read_configuration_members(
    const zv::json::ObjectReader& object);
zv::json::ReadResult<MaterializedAlertConfiguration> read_materialized_alert_configuration(
    const zv::json::Json& value);

// Appends the members in the order `name`, `enabled`, `query`, `query_period`,
// `min_notification_interval`, `mute_until`, `triggers`, `targets`.
void write_configuration_members(nlohmann::ordered_json& out,
                                 const MaterializedAlertConfiguration& configuration);
nlohmann::ordered_json to_json(const MaterializedAlertConfiguration& configuration);

}  // namespace zanvil::alerts
