/*
 * Converts MaterializedAlertConfiguration to and from JSON. Reading works on an ObjectReader
 * rather than on raw JSON, so a standalone configuration object and the flat materialised alert
 * share one member reader. Writing likewise appends members into a caller's object, and to_json
 * wraps that step in a new object. Triggers and targets are arrays whose elements go through
 * read_trigger and read_string.
 */
#include "alerts/src/definitions/materialized_alert_configuration.hpp"

namespace zanvil::alerts {

using zv::json::Json;
using zv::json::ObjectReader;
using zv::json::ReadResult;

namespace {

ReadResult<std::vector<Trigger>> read_triggers(const Json& value) {
  return zv::json::read_array(value, read_trigger);
}

ReadResult<std::vector<std::string>> read_targets(const Json& value) {
  return zv::json::read_array(value, zv::json::read_string);
}

}  // namespace

ReadResult<MaterializedAlertConfiguration> read_configuration_members(const ObjectReader& object) {
  MaterializedAlertConfiguration configuration;
  // Members are read in a fixed order, and the first missing or mistyped one is the error
  // returned; later members are not examined.
  configuration.name = ZV_TRY(object.required("name", zv::json::read_string));
  configuration.enabled = ZV_TRY(object.required("enabled", zv::json::read_bool));
  configuration.query = ZV_TRY(object.required("query", zv::json::read_string));
  // Any number is accepted here; the minimum periods are enforced by check_configuration, not by
  // reading.
  configuration.query_period = ZV_TRY(object.required("query_period", zv::json::read_f64));
  configuration.min_notification_interval =
      ZV_TRY(object.required("min_notification_interval", zv::json::read_f64));
  configuration.mute_until = ZV_TRY(object.required("mute_until", zv::json::read_f64));
  configuration.triggers = ZV_TRY(object.required("triggers", read_triggers));
  configuration.targets = ZV_TRY(object.required("targets", read_targets));
  return configuration;
}

ReadResult<MaterializedAlertConfiguration> read_materialized_alert_configuration(
    const Json& value) {
  const auto object = ZV_TRY(ObjectReader::of(value, "struct MaterializedAlertConfiguration"));
  return read_configuration_members(object);
}

void write_configuration_members(nlohmann::ordered_json& out,
                                 const MaterializedAlertConfiguration& configuration) {
  out["name"] = configuration.name;
  out["enabled"] = configuration.enabled;
  out["query"] = configuration.query;
  out["query_period"] = configuration.query_period;
  out["min_notification_interval"] = configuration.min_notification_interval;
  out["mute_until"] = configuration.mute_until;
  // Each trigger is converted with this namespace's to_json(Trigger) and collected into an
  // explicit array, so an empty list is written as [].
  auto triggers = nlohmann::ordered_json::array();
  for (const Trigger& trigger : configuration.triggers) {
    triggers.push_back(to_json(trigger));
  }
  out["triggers"] = std::move(triggers);
  // A vector of strings converts directly into a JSON array of strings.
  out["targets"] = configuration.targets;
}

nlohmann::ordered_json to_json(const MaterializedAlertConfiguration& configuration) {
  auto out = nlohmann::ordered_json::object();
  write_configuration_members(out, configuration);
  return out;
}

}  // namespace zanvil::alerts
