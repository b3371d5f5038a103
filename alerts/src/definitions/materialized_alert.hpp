#pragma once

#include <string>

#include "alerts/src/definitions/materialized_alert_configuration.hpp"
#include "utils/src/json/json_reader.hpp"

#include <nlohmann/json.hpp>

namespace zanvil::alerts {

// MaterializedAlert: a stored alert read back whole, with the universe and project it belongs
// to. Its JSON is what the API answers for an alert and what every notification keeps.
struct MaterializedAlert {
  std::string universe;
  std::string project;
  std::string id;
  MaterializedAlertConfiguration configuration;

  bool operator==(const MaterializedAlert&) const = default;
};

// One flat object: `universe`, `project`, `id`, then the configuration's members; all required.
zv::json::ReadResult<MaterializedAlert> read_materialized_alert(const zv::json::Json& value);
nlohmann::ordered_json to_json(const MaterializedAlert& alert);

}  // namespace zanvil::alerts
