/*
 * Converts a MaterializedAlert to and from one flat JSON object: universe, project and id sit
 * beside the configuration's members. Both directions hand the configuration part to
 * read_configuration_members and write_configuration_members.
 */
#include "alerts/src/definitions/materialized_alert.hpp"

#include <utility>

namespace zanvil::alerts {

using zv::json::ObjectReader;

zv::json::ReadResult<MaterializedAlert> read_materialized_alert(const zv::json::Json& value) {
  const auto object = ZV_TRY(ObjectReader::of(value, "struct MaterializedAlert"));
  MaterializedAlert alert;
  alert.universe = ZV_TRY(object.required("universe", zv::json::read_string));
  alert.project = ZV_TRY(object.required("project", zv::json::read_string));
  alert.id = ZV_TRY(object.required("id", zv::json::read_string));
  // The same ObjectReader is passed on, so the configuration members are read from this very
  // object rather than from a nested one.
  alert.configuration = ZV_TRY(read_configuration_members(object));
  return alert;
}

nlohmann::ordered_json to_json(const MaterializedAlert& alert) {
  auto out = nlohmann::ordered_json::object();
  out["universe"] = alert.universe;
  out["project"] = alert.project;
  // ordered_json keeps insertion order, so the output starts with universe, project and id,
  // followed by the configuration's members.
  out["id"] = alert.id;
  write_configuration_members(out, alert.configuration);
  return out;
}

}  // namespace zanvil::alerts
