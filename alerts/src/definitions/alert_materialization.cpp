/*
 * Reads one stored alert and the rows that belong to it back into a MaterializedAlert.
 * materialize_alert runs read_whole inside a deferred transaction, or a savepoint. read_whole
 * first resolves an optional scope to a project id and finds the alert row, limited to that
 * project when there is one. It then reads the triggers, the universe and project names and the
 * targets with cached statements and assembles the result. trigger_from_stored converts each
 * stored trigger row, checking its index range and its comparison text. The helpers let statement
 * exceptions escape to the transaction wrapper.
 */
#include "alerts/src/definitions/alert_materialization.hpp"

#include <cstdint>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "alerts/src/alert_errors.hpp"
#include "alerts/src/store/alert.hpp"
#include "alerts/src/store/project.hpp"
#include "alerts/src/store/store_record.hpp"
#include "service/src/database/bind_values.hpp"
#include "service/src/database/cached_statement.hpp"
#include "service/src/database/database_errors.hpp"
#include "service/src/database/transaction_or_savepoint.hpp"

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>

namespace zanvil::alerts::alert_definitions {
namespace {

using store::Alert;
using store::AlertTrigger;
using zv::service::CachedStatement;

const std::string kAlertById = store::select_sql<Alert>() + " WHERE id = ?";
// The extra project_id condition makes an alert of another project look exactly like a missing
// one: no row.
const std::string kAlertByIdInProject =
    store::select_sql<Alert>() + " WHERE id = ? AND project_id = ?";
// rowid order is the order in which create and update wrote the rows.
const std::string kTriggersOfAlert =
    store::select_sql<AlertTrigger>() + " WHERE alert_id = ? ORDER BY rowid";
const std::string kTargetsOfAlert =
    "SELECT target_id FROM alert_targets WHERE alert_id = ? ORDER BY rowid";
const std::string kNamesOfProject =
    "SELECT universes.name, projects.name FROM projects "
    "INNER JOIN universes ON universes.id = projects.universe_id WHERE projects.id = ?";

// The functions below throw like the statements do; the transaction around them catches.

std::optional<Alert> find_alert(SQLite::Database& conn, std::string_view alert_id,
                                const std::optional<std::string>& project_id) {
  // The statement is chosen by whether a project id is given; parameter 2 is bound only for the
  // scoped statement.
  CachedStatement query(conn, project_id ? kAlertByIdInProject : kAlertById);
  zv::service::bind_value(*query, 1, alert_id);
  if (project_id) {
    zv::service::bind_value(*query, 2, *project_id);
  }
  // No row means no such alert, or none in that project. Otherwise only the first row is read.
  if (!query->executeStep()) {
    return std::nullopt;
  }
  return store::read_row<Alert>(*query);
}

// Rows come back in rowid order, which is the order the triggers were written in.
std::vector<AlertTrigger> triggers_of(SQLite::Database& conn, const std::string& alert_id) {
  CachedStatement query(conn, kTriggersOfAlert);
  zv::service::bind_values(*query, alert_id);
  std::vector<AlertTrigger> rows;
  while (query->executeStep()) {
    rows.push_back(store::read_row<AlertTrigger>(*query));
  }
  return rows;
}

std::vector<std::string> targets_of(SQLite::Database& conn, const std::string& alert_id) {
  CachedStatement query(conn, kTargetsOfAlert);
  zv::service::bind_values(*query, alert_id);
  std::vector<std::string> targets;
  while (query->executeStep()) {
    targets.push_back(query->getColumn(0).getString());
  }
  return targets;
}

// (universe name, project name); the foreign key guarantees the row.
zv::Result<std::pair<std::string, std::string>> names_of_project(SQLite::Database& conn,
                                                                 const std::string& project_id) {
  CachedStatement query(conn, kNamesOfProject);
  zv::service::bind_values(*query, project_id);
  // Returned as the database's RecordNotFound rather than NotFoundError "alert", because the alert
  // row was already found.
  if (!query->executeStep()) {
    return zv::fail(zv::service::RecordNotFound{});
  }
  return std::pair(query->getColumn(0).getString(), query->getColumn(1).getString());
}

zv::Result<MaterializedAlert> read_whole(SQLite::Database& conn,
                                         const std::optional<zv::client::OmbrexScope>& scope,
                                         std::string_view alert_id) {
  // Without a scope, project_id stays empty and the unscoped statement ignores the project.
  std::optional<std::string> project_id;
  if (scope) {
    // A scope whose names do not resolve returns that lookup's error before any alert is read.
    project_id = ZV_TRY(
        store::Project::project_id_from_names(conn, scope->get_universe(), scope->get_project()));
  }
  std::optional<Alert> row = find_alert(conn, alert_id, project_id);
  if (!row) {
    return zv::fail(alert_errors::NotFoundError{"alert"});
  }
  // All reads happen before any conversion, so a bad stored trigger fails the whole call only
  // after the queries have run.
  const std::vector<AlertTrigger> trigger_rows = triggers_of(conn, row->id);
  auto [universe, project] = ZV_TRY(names_of_project(conn, row->project_id));
  std::vector<std::string> targets = targets_of(conn, row->id);

  MaterializedAlert alert;
  // Any one trigger that fails trigger_from_stored fails the whole materialisation; no partial
  // alert is returned.
  for (const AlertTrigger& trigger_row : trigger_rows) {
    alert.configuration.triggers.push_back(ZV_TRY(trigger_from_stored(trigger_row)));
  }
  alert.universe = std::move(universe);
  alert.project = std::move(project);
  // The row is local, so its strings are moved into the result rather than copied.
  alert.id = std::move(row->id);
  alert.configuration.name = std::move(row->name);
  alert.configuration.enabled = row->enabled;
  alert.configuration.query = std::move(row->query);
  alert.configuration.query_period = row->query_period;
  alert.configuration.min_notification_interval = row->min_notification_interval;
  alert.configuration.mute_until = row->mute_until;
  alert.configuration.targets = std::move(targets);
  return alert;
}

}  // namespace

zv::Result<MaterializedAlert> materialize_alert(SQLite::Database& conn,
                                                const std::optional<zv::client::OmbrexScope>& scope,
                                                std::string_view alert_id) {
  // Every query of read_whole runs inside this one transaction or savepoint, and the call returns
  // read_whole's Result.
  return zv::service::with_transaction_or_savepoint(
      conn, zv::service::TransactionBehavior::Deferred,
      [&](SQLite::Database& tx) { return read_whole(tx, scope, alert_id); });
}

zv::Result<MaterializedAlert> materialize_alert_noauth(SQLite::Database& conn,
                                                       std::string_view alert_id) {
  // With no scope, the alert is found by its id alone, in any project.
  return materialize_alert(conn, std::nullopt, alert_id);
}

zv::Result<Trigger> trigger_from_stored(const AlertTrigger& row) {
  // For example, an index of -1 is refused here.
  if (row.aggregation_index < 0) {
    return zv::fail(alert_errors::InvalidFormatError{
        "Database error: aggregation_index on AlertTrigger " + row.id + " is negative"});
  }
  // Never written by this program (identifiers are u32); refused rather than truncated.
  if (row.aggregation_index > std::numeric_limits<std::uint32_t>::max()) {
    // For example, 4294967295 passes and 4294967296 is refused.
    return zv::fail(alert_errors::InvalidFormatError{
        "Database error: aggregation_index on AlertTrigger " + row.id + " is out of range"});
  }
  // The stored text must match an entry of comparison_operator_names exactly; anything else is
  // reported with the text quoted.
  const auto comparison = comparison_operator_from_str(row.comparison_type);
  if (!comparison) {
    return zv::fail(alert_errors::InvalidFormatError{
        "comparison_type on AlertTrigger " + row.id + " has value " + row.comparison_type +
        " which is an unrecognized comparison operator"});
  }
  // The two range checks above mean the cast cannot change the index's value.
  return Trigger{AggregateIdentifier{row.aggregation_column,
                                     static_cast<std::uint32_t>(row.aggregation_index)},
                 *comparison, row.warning_threshold, row.critical_threshold};
}

}  // namespace zanvil::alerts::alert_definitions
