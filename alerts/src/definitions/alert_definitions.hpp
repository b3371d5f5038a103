#pragma once

#include <string_view>

#include "alerts/src/definitions/materialized_alert.hpp"
#include "alerts/src/definitions/materialized_alert_configuration.hpp"
#include "alerts/src/store/alert_definition_store.hpp"
#include "client/src/ombrex_scope.hpp"
#include "utils/src/error.hpp"

// Writing alert definitions: the rules a definition must keep, and create and update through
// the store, which writes each alert with its triggers and targets in one transaction.
namespace zanvil::alerts::alert_definitions {

// Least query_period and min_notification_interval, in seconds.
inline constexpr double kMinimumPeriod = 60;

// The first rule that needs no database that the configuration breaks, in this order:
// query_period and min_notification_interval at least kMinimumPeriod (InvalidArgError), query
// a valid query request (InvalidArgError "query" with the parser's message), no target twice
// (InvalidArgError "targets"). The store then checks that every target is one of the project's
// (NotFoundError "target").
zv::Result<void> check_configuration(const MaterializedAlertConfiguration& configuration);

// Creates the alert in a project of a universe, creating both when missing, and returns it
// read back. The universe and project are committed first on their own, so they stay when
// the alert is refused.
zv::Result<MaterializedAlert> create(const store::AlertDefinitionStore& store,
                                     std::string_view universe, std::string_view project,
                                     const MaterializedAlertConfiguration& configuration);

// Checks the definition for project `project` of universe `universe` exactly as create does
// (the same rules in the same order, with the same errors), and writes nothing, not even the
// universe and project rows that create adds.
zv::Result<void> check_new(const store::AlertDefinitionStore& store, std::string_view universe,
                           std::string_view project,
                           const MaterializedAlertConfiguration& configuration);

// Replaces the definition of an alert of the scope's project and returns it read back, in
// one immediate transaction. The evaluation state (last_evaluated, last_triggered_time,
// consecutive_failures) is kept; the scheduling factor and the trigger ids are new. An alert
// of another project, or a missing one, is NotFoundError "alert".
zv::Result<MaterializedAlert> update(const store::AlertDefinitionStore& store,
                                     const zv::client::OmbrexScope& scope,
                                     std::string_view alert_id,
                                     const MaterializedAlertConfiguration& configuration);

}  // namespace zanvil::alerts::alert_definitions
