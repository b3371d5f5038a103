/*
 * Converts alerts between their in-memory definitions and their stored rows, in both directions.
 * new_alert_row and trigger_row build fresh rows, each with a new uuid. trigger_from_stored and
 * materialized_from_rows rebuild a definition from rows, checking each trigger row before any
 * field is taken. keeps_firing compares two configurations, and no function keeps state between
 * calls.
 */
#include "alerts/src/store/alert_rows.hpp"

#include <cstdint>
#include <limits>
#include <utility>

#include "alerts/src/alert_errors.hpp"
#include "utils/src/uuid.hpp"

namespace zanvil::alerts::store {

Alert new_alert_row(const std::string& project_id,
                    const MaterializedAlertConfiguration& configuration,
                    double scheduling_scale_factor) {
  // With last_evaluated and consecutive_failures at 0, the stored due time under the
  // DueAlertsQuery formula is only the period-and-factor product, so the new alert is due at the
  // first search whose now passes it.
  return Alert{.id = zv::utils::uuid::uuid_string(),
               .project_id = project_id,
               .name = configuration.name,
               .enabled = configuration.enabled,
               .query = configuration.query,
               .query_period = configuration.query_period,
               .min_notification_interval = configuration.min_notification_interval,
               .mute_until = configuration.mute_until,
               .last_evaluated = 0,
               .last_triggered_time = 0,
               .consecutive_failures = 0,
               .scheduling_scale_factor = scheduling_scale_factor};
}

AlertTrigger trigger_row(std::string_view alert_id, const Trigger& trigger) {
  // The comparison is stored as its wire_name text, which comparison_operator_from_str parses back
  // on read; the u32 index is widened to the int64 column type.
  return AlertTrigger{.id = zv::utils::uuid::uuid_string(),
                      .alert_id = std::string(alert_id),
                      .comparison_type = std::string(wire_name(trigger.comparison_operator)),
                      .warning_threshold = trigger.warning_threshold,
                      .critical_threshold = trigger.critical_threshold,
                      .aggregation_column = trigger.aggregation.column,
                      .aggregation_index = static_cast<std::int64_t>(trigger.aggregation.index)};
}

zv::Result<Trigger> trigger_from_stored(const AlertTrigger& row) {
  // Checked before the upper bound, because a negative value cast to u32 would wrap into a large
  // valid-looking index.
  if (row.aggregation_index < 0) {
    return zv::fail(alert_errors::InvalidFormatError{
        "Database error: aggregation_index on AlertTrigger " + row.id + " is negative"});
  }
  // Never written by this program (identifiers are u32); refused rather than truncated.
  if (row.aggregation_index > std::numeric_limits<std::uint32_t>::max()) {
    return zv::fail(alert_errors::InvalidFormatError{
        "Database error: aggregation_index on AlertTrigger " + row.id + " is out of range"});
  }
  // Parsed only after both index checks, so a row that is wrong in both ways reports the index.
  const auto comparison = comparison_operator_from_str(row.comparison_type);
  if (!comparison) {
    return zv::fail(alert_errors::InvalidFormatError{
        "comparison_type on AlertTrigger " + row.id + " has value " + row.comparison_type +
        " which is an unrecognized comparison operator"});
  }
  // The two range checks above make the narrowing cast exact.
  return Trigger{AggregateIdentifier{row.aggregation_column,
                                     static_cast<std::uint32_t>(row.aggregation_index)},
                 *comparison, row.warning_threshold, row.critical_threshold};
}

bool keeps_firing(const MaterializedAlertConfiguration& before,
                  const MaterializedAlertConfiguration& after) {
  // Only after.enabled is read, so re-enabling a disabled alert counts as still firing if the rest
  // matches. The trigger vectors compare element by element, so reordering the same triggers ends
  // firing.
  return after.enabled && before.query == after.query &&
         before.query_period == after.query_period && before.triggers == after.triggers;
}

zv::Result<MaterializedAlert> materialized_from_rows(Alert row,
                                                     const std::vector<AlertTrigger>& triggers,
                                                     std::vector<std::string> targets,
                                                     std::string universe, std::string project) {
  MaterializedAlert alert;
  for (const AlertTrigger& trigger : triggers) {
    // ZV_TRY returns the first conversion error before any field of the by-value row is moved into
    // the result.
    alert.configuration.triggers.push_back(ZV_TRY(trigger_from_stored(trigger)));
  }
  alert.universe = std::move(universe);
  alert.project = std::move(project);
  alert.id = std::move(row.id);
  alert.configuration.name = std::move(row.name);
  alert.configuration.enabled = row.enabled;
  alert.configuration.query = std::move(row.query);
  alert.configuration.query_period = row.query_period;
  alert.configuration.min_notification_interval = row.min_notification_interval;
  alert.configuration.mute_until = row.mute_until;
  // Kept in the order the caller passes them.
  alert.configuration.targets = std::move(targets);
  return alert;
}

}  // namespace zanvil::alerts::store
