#pragma once

#include <string_view>

#include "alerts/src/definitions/alert_materialization.hpp"
#include "alerts/src/definitions/materialized_alert.hpp"
#include "alerts/src/definitions/materialized_alert_configuration.hpp"
#include "utils/src/error.hpp"

namespace SQLite {
class Database;
}

// Writing alert definitions: validation, create and update, each with the alert's triggers and
// targets in the same transaction. Reading them back is alert_materialization.hpp.
namespace zanvil::alerts::alert_definitions {

// Least query_period and min_notification_interval, in seconds.
inline constexpr double kMinimumPeriod = 60;

// The first rule the configuration breaks, in this order: query_period and
// min_notification_interval at least kMinimumPeriod (InvalidArgError), query a valid query
// request (InvalidArgError "query" with the parser's message), no target twice
// (InvalidArgError "targets"), every target a target of the project (NotFoundError "target").
zv::Result<void> check_crud_preconditions(SQLite::Database& conn, std::string_view project_id,
                                          const MaterializedAlertConfiguration& configuration);

// Creates the alert in a project of a universe, creating both when missing, and returns it
// read back. The universe and project are committed first on their own, so they stay when
// the alert is refused. Must not be called inside a transaction.
zv::Result<MaterializedAlert> create(SQLite::Database& conn, std::string_view universe,
                                     std::string_view project,
                                     const MaterializedAlertConfiguration& configuration);

// Replaces the definition of an alert of the project and returns it read back, in one
// immediate transaction (a savepoint of the caller's when one is open). The evaluation state
// (last_evaluated, last_triggered_time, consecutive_failures) is kept; the scheduling factor
// and the trigger ids are new. An alert of another project is NotFoundError "alert"; a
// project without a row is the database's RecordNotFound.
zv::Result<MaterializedAlert> update(SQLite::Database& conn, std::string_view universe,
                                     std::string_view project, std::string_view alert_id,
                                     const MaterializedAlertConfiguration& configuration);

// Replaces the alert's triggers (with new ids) and targets by the configuration's, inside the
// caller's transaction.
zv::Result<void> recreate_associated_items(SQLite::Database& conn, std::string_view alert_id,
                                           const MaterializedAlertConfiguration& configuration);

}  // namespace zanvil::alerts::alert_definitions
