/*
 * Stores alert definitions in SQLite: creating, checking, replacing, reading, listing and deleting
 * alerts with their triggers and targets. Create, update and delete take the writer connection and
 * an immediate transaction, and create and update end by reading the alert back whole through
 * materialize inside that same transaction, so the answer is the alert as written. Scoped calls
 * resolve the scope's project first and answer an alert of another project exactly like a missing
 * one. Triggers and targets are replaced by deleting and reinserting them in the configuration's
 * order, which the rowid-ordered reads then return.
 */
#include "alerts/src/store/sqlite/sqlite_alert_definition_store.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "alerts/src/alert_errors.hpp"
#include "alerts/src/store/alert.hpp"
#include "alerts/src/store/alert_rows.hpp"
#include "alerts/src/store/alert_target.hpp"
#include "alerts/src/store/alert_trigger.hpp"
#include "alerts/src/store/sqlite/bound_id_list.hpp"
#include "alerts/src/store/sqlite/due_time_sql.hpp"
#include "alerts/src/store/sqlite/project_rows.hpp"
#include "alerts/src/store/sqlite/record_operations.hpp"
#include "alerts/src/store/sqlite/sqlite_rows.hpp"
#include "service/src/database/bind_values.hpp"
#include "service/src/database/cached_statement.hpp"
#include "service/src/database/database_errors.hpp"
#include "service/src/database/row_reader.hpp"
#include "service/src/database/transaction.hpp"
#include "service/src/database/transaction_or_savepoint.hpp"

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>
#include <fmt/format.h>

namespace zanvil::alerts::store::sqlite {
namespace {

using zv::service::CachedStatement;
using zv::service::catch_sqlite;
using zv::service::TransactionBehavior;

// Counts how many of the given ids are targets of the project; the whole id list is bound through
// bound_id_list, so one statement checks them all.
const std::string kCountProjectTargets = fmt::format(
    "SELECT count(*) FROM targets WHERE project_id = ? AND id IN ({})", kBoundIdListRows);
// Existence only: the caller looks at whether a row came back, not at its value.
const std::string kAlertInProject = "SELECT 1 FROM alerts WHERE id = ? AND project_id = ?";
// Only the definition's columns and the factor: the evaluation state is left as it is. The due
// time follows the new enabled flag, window and factor.
const std::string kUpdateDefinition =
    "UPDATE alerts SET name = ?1, enabled = ?2, query = ?3, query_period = ?4, "
    "min_notification_interval = ?5, mute_until = ?6, scheduling_scale_factor = ?7, next_due = " +
    stored_due_time_sql(
        with_recorded_parameters({.enabled = "?2", .query_period = "?4", .scale_factor = "?7"})) +
    " WHERE id = ?8 AND project_id = ?9";
// A new alert's universe (that of its project, for the scheduler's index) and due time.
const std::string kPlaceNewAlert =
    "UPDATE alerts SET universe_id = (SELECT projects.universe_id FROM projects WHERE "
    "projects.id = alerts.project_id), next_due = " +
    stored_due_time_sql(with_recorded_parameters()) + " WHERE id = ?";
// Clears firing alone, leaving the rest of the evaluation state; run when a replacement does not
// keep the alert firing.
const std::string kEndFiring = "UPDATE alerts SET firing = 0 WHERE id = ?";
const std::string kDeleteTargets = "DELETE FROM alert_targets WHERE alert_id = ?";
const std::string kDeleteTriggers = "DELETE FROM alert_triggers WHERE alert_id = ?";

// The unscoped lookup serves internal reads; the scoped one adds project_id so that an alert of
// another project is not found.
const std::string kAlertById = select_sql<Alert>() + " WHERE id = ?";
const std::string kAlertByIdInProject = select_sql<Alert>() + " WHERE id = ? AND project_id = ?";
// rowid order is the order in which create and update wrote the rows.
const std::string kTriggersOfAlert =
    select_sql<AlertTrigger>() + " WHERE alert_id = ? ORDER BY rowid";
const std::string kTargetsOfAlert =
    "SELECT target_id FROM alert_targets WHERE alert_id = ? ORDER BY rowid";
const std::string kNamesOfProject =
    "SELECT universes.name, projects.name FROM projects "
    "INNER JOIN universes ON universes.id = projects.universe_id WHERE projects.id = ?";

// Keyset order: the index on (project_id, id) serves both the condition and the order, so a
// page costs the same wherever it starts.
const std::string kListPage =
    "SELECT universes.name, projects.name, alerts.id, alerts.name, alerts.enabled, "
    "alerts.query_period, alerts.mute_until, alerts.min_notification_interval "
    "FROM universes INNER JOIN projects ON universes.id = projects.universe_id "
    "INNER JOIN alerts ON projects.id = alerts.project_id "
    "WHERE projects.name = ? AND universes.name = ? AND alerts.id > ? "
    "ORDER BY alerts.id ASC LIMIT ?";

// Writing.

zv::Result<std::int64_t> count_project_targets(SQLite::Database& conn, std::string_view project_id,
                                               const std::vector<std::string>& ids) {
  // Runs inside the caller's transaction, so the count sees the same rows as the insert or update
  // that follows.
  return catch_sqlite([&] {
    CachedStatement query(conn, kCountProjectTargets);
    zv::service::bind_values(*query, project_id, bound_id_list(ids));
    query->executeStep();
    return query->getColumn(0).getInt64();
  });
}

// The definition's rules: those that need no database as the caller checked them, then every
// target a target of the project (NotFoundError "target"). A project without a row (absent
// `project_id`) has no targets.
zv::Result<void> check_definition(SQLite::Database& conn,
                                  const std::optional<std::string>& project_id,
                                  const AlertDefinitionWrite& write) {
  // A failure from the caller's own check is returned before any query runs.
  ZV_TRY(write.configuration_check);
  const auto& targets = write.configuration.targets;
  std::int64_t found = 0;
  // With no project row nothing is counted, so any target at all fails the check and an empty
  // target list passes.
  if (project_id) {
    found = ZV_TRY(count_project_targets(conn, *project_id, targets));
  }
  // Comparing counts catches a missing or foreign id; a target listed twice still matches its row
  // only once, so found falls short and that fails too.
  if (found != static_cast<std::int64_t>(targets.size())) {
    return zv::fail(alert_errors::NotFoundError{"target"});
  }
  return {};
}

zv::Result<bool> alert_in_project(SQLite::Database& conn, std::string_view alert_id,
                                  std::string_view project_id) {
  return catch_sqlite([&] {
    CachedStatement query(conn, kAlertInProject);
    zv::service::bind_values(*query, alert_id, project_id);
    // executeStep is true only when a row matched the id and project.
    return query->executeStep();
  });
}

zv::Result<void> write_definition(SQLite::Database& conn, std::string_view alert_id,
                                  std::string_view project_id, const AlertDefinitionWrite& write) {
  const MaterializedAlertConfiguration& configuration = write.configuration;
  return catch_sqlite([&] {
    // Bound in the order ?1 to ?9 of kUpdateDefinition; the project_id condition makes an alert of
    // another project change nothing.
    CachedStatement statement(conn, kUpdateDefinition);
    zv::service::bind_values(*statement, configuration.name, configuration.enabled,
                             configuration.query, configuration.query_period,
                             configuration.min_notification_interval, configuration.mute_until,
                             write.scheduling_scale_factor, alert_id, project_id);
    statement->exec();
  });
}

// Runs the statement `sql`, whose one parameter is the alert's id.
zv::Result<void> run_for_alert(SQLite::Database& conn, const std::string& sql,
                               std::string_view alert_id) {
  return catch_sqlite([&] {
    CachedStatement statement(conn, sql);
    zv::service::bind_values(*statement, alert_id);
    statement->exec();
  });
}

// Replaces the alert's triggers (with new ids) and targets by the configuration's, inside the
// caller's transaction.
zv::Result<void> recreate_associated_items(SQLite::Database& conn, std::string_view alert_id,
                                           const MaterializedAlertConfiguration& configuration) {
  // Deleting first and then inserting in the configuration's order is what makes the rowid-ordered
  // reads return triggers and targets in that order.
  ZV_TRY(run_for_alert(conn, kDeleteTargets, alert_id));
  ZV_TRY(run_for_alert(conn, kDeleteTriggers, alert_id));
  for (const Trigger& trigger : configuration.triggers) {
    ZV_TRY(insert(conn, trigger_row(alert_id, trigger)));
  }
  for (const std::string& target : configuration.targets) {
    ZV_TRY(insert(conn, AlertTarget{std::string(alert_id), target}));
  }
  return {};
}

// Reading. The functions below throw like the statements do; the transaction around them
// catches.

std::optional<Alert> find_alert(SQLite::Database& conn, std::string_view alert_id,
                                const std::optional<std::string>& project_id) {
  // The project id is bound as the second parameter only when given, matching the scoped statement
  // chosen here.
  CachedStatement query(conn, project_id ? kAlertByIdInProject : kAlertById);
  zv::service::bind_value(*query, 1, alert_id);
  if (project_id) {
    zv::service::bind_value(*query, 2, *project_id);
  }
  if (!query->executeStep()) {
    return std::nullopt;
  }
  return read_row<Alert>(*query);
}

std::vector<AlertTrigger> triggers_of(SQLite::Database& conn, const std::string& alert_id) {
  CachedStatement query(conn, kTriggersOfAlert);
  zv::service::bind_values(*query, alert_id);
  std::vector<AlertTrigger> rows;
  while (query->executeStep()) {
    rows.push_back(read_row<AlertTrigger>(*query));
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
  // Reached only when the alert's project row is missing; reported as RecordNotFound instead of
  // being thrown.
  if (!query->executeStep()) {
    return zv::fail(zv::service::RecordNotFound{});
  }
  return std::pair(query->getColumn(0).getString(), query->getColumn(1).getString());
}

zv::Result<MaterializedAlert> read_whole(SQLite::Database& conn,
                                         const std::optional<zv::client::OmbrexScope>& scope,
                                         std::string_view alert_id) {
  // Without a scope, project_id stays empty and the alert is found by id in any project.
  std::optional<std::string> project_id;
  if (scope) {
    project_id = ZV_TRY(project_id_from_names(conn, scope->get_universe(), scope->get_project()));
  }
  std::optional<Alert> row = find_alert(conn, alert_id, project_id);
  if (!row) {
    return zv::fail(alert_errors::NotFoundError{"alert"});
  }
  // Triggers, project names and targets are read in the same transaction as the row, so all of
  // them describe the alert as it was found.
  const std::vector<AlertTrigger> trigger_rows = triggers_of(conn, row->id);
  auto [universe, project] = ZV_TRY(names_of_project(conn, row->project_id));
  std::vector<std::string> targets = targets_of(conn, row->id);
  return materialized_from_rows(std::move(*row), trigger_rows, std::move(targets),
                                std::move(universe), std::move(project));
}

// The alert read whole in one transaction, or in a savepoint of the caller's when one is open.
// With a scope, only an alert of the scope's project is found; a scope whose project has no
// row is the database's RecordNotFound.
zv::Result<MaterializedAlert> materialize(SQLite::Database& conn,
                                          const std::optional<zv::client::OmbrexScope>& scope,
                                          std::string_view alert_id) {
  return zv::service::with_transaction_or_savepoint(
      conn, TransactionBehavior::Deferred,
      [&](SQLite::Database& tx) { return read_whole(tx, scope, alert_id); });
}

// Whether the alert, about to be replaced, keeps firing (when it fires). A stored trigger that
// does not read (a row this program did not write) counts as a change: the replacement is
// still written, and the alert starts afresh.
zv::Result<bool> replacement_keeps_firing(SQLite::Database& conn, std::string_view alert_id,
                                          const AlertDefinitionWrite& write) {
  // Read without a scope: update_in_project has already checked that the alert belongs to the
  // project.
  auto before = materialize(conn, std::nullopt, alert_id);
  if (!before) {
    // Only a stored row that fails to read counts as a change; any other failure aborts the
    // update.
    if (before.error().find<alert_errors::InvalidFormatError>() != nullptr) {
      return false;
    }
    return std::unexpected(std::move(before).error());
  }
  return keeps_firing(before->configuration, write.configuration);
}

// The update proper, in a savepoint of the caller's immediate transaction.
zv::Result<MaterializedAlert> update_in_project(SQLite::Database& conn,
                                                const zv::client::OmbrexScope& scope,
                                                std::string_view alert_id,
                                                const AlertDefinitionWrite& write) {
  return zv::service::with_transaction_or_savepoint(
      conn, TransactionBehavior::Immediate,
      [&](SQLite::Database& tx) -> zv::Result<MaterializedAlert> {
        const std::string project_id =
            ZV_TRY(project_id_from_names(tx, scope.get_universe(), scope.get_project()));
        if (!ZV_TRY(alert_in_project(tx, alert_id, project_id))) {
          return zv::fail(alert_errors::NotFoundError{"alert"});
        }
        ZV_TRY(check_definition(tx, project_id, write));
        // Decided before write_definition, because afterwards the stored definition is already the
        // new one and could not be compared.
        const bool firing_kept = ZV_TRY(replacement_keeps_firing(tx, alert_id, write));
        ZV_TRY(write_definition(tx, alert_id, project_id, write));
        ZV_TRY(recreate_associated_items(tx, alert_id, write.configuration));
        // When replacement_keeps_firing answers false, firing is cleared; otherwise it is left as
        // it was.
        if (!firing_kept) {
          ZV_TRY(run_for_alert(tx, kEndFiring, alert_id));
        }
        // Read back inside the same savepoint, so the answer is the alert exactly as now written.
        return materialize(tx, std::nullopt, alert_id);
      });
}

AlertListItem read_list_item(const SQLite::Statement& row) {
  // Columns are read in the order kListPage selects them; adding a column means changing both in
  // step.
  zv::service::RowReader reader(row);
  AlertListItem item;
  item.universe = reader.text();
  item.project = reader.text();
  item.id = reader.text();
  item.name = reader.text();
  item.enabled = reader.boolean();
  item.query_period = reader.real();
  item.mute_until = reader.real();
  item.min_notification_interval = reader.real();
  return item;
}

}  // namespace

zv::Result<MaterializedAlert> SqliteAlertDefinitionStore::create_alert(
    std::string_view universe, std::string_view project, const AlertDefinitionWrite& write) const {
  // Writes take the writer connection, while reads and check_new_alert take a connection from
  // get_sqlite_conn.
  auto conn = ZV_TRY(pool_->get_writer_conn());
  // A transaction of its own: the universe and project stay even when the alert is refused.
  const std::string project_id = ZV_TRY(ensure_project(*conn, universe, project));
  return zv::service::with_transaction(
      *conn, TransactionBehavior::Immediate,
      [&](SQLite::Database& tx) -> zv::Result<MaterializedAlert> {
        // The targets are checked in the same transaction that inserts the alert, so the check and
        // the insert see the same rows.
        ZV_TRY(check_definition(tx, project_id, write));
        const Alert row =
            new_alert_row(project_id, write.configuration, write.scheduling_scale_factor);
        // The row is inserted first and kPlaceNewAlert then fills its universe and next_due from
        // the stored row, so both follow the project and values it was given.
        ZV_TRY(insert(tx, row));
        ZV_TRY(run_for_alert(tx, kPlaceNewAlert, row.id));
        // A new alert has no triggers or targets yet, so the deletes inside find nothing and only
        // the inserts take effect.
        ZV_TRY(recreate_associated_items(tx, row.id, write.configuration));
        return materialize(tx, std::nullopt, row.id);
      });
}

zv::Result<void> SqliteAlertDefinitionStore::check_new_alert(
    std::string_view universe, std::string_view project, const AlertDefinitionWrite& write) const {
  auto conn = ZV_TRY(pool_->get_sqlite_conn());
  return zv::service::with_transaction(
      *conn, TransactionBehavior::Deferred, [&](SQLite::Database& tx) -> zv::Result<void> {
        // A project that does not exist yet is no error here, since create_alert creates a missing
        // project; the definition is then checked with no project, so any target fails.
        auto project_id = project_id_from_names(tx, universe, project);
        if (!project_id && !project_id.error().is<zv::service::RecordNotFound>()) {
          return std::unexpected(std::move(project_id).error());
        }
        return check_definition(
            tx, project_id ? std::optional<std::string>(*project_id) : std::nullopt, write);
      });
}

zv::Result<MaterializedAlert> SqliteAlertDefinitionStore::update_alert(
    const zv::client::OmbrexScope& scope, std::string_view alert_id,
    const AlertDefinitionWrite& write) const {
  auto conn = ZV_TRY(pool_->get_writer_conn());
  return zv::service::with_transaction(*conn, TransactionBehavior::Immediate,
                                       [&](SQLite::Database& tx) -> zv::Result<MaterializedAlert> {
                                         // Turns a scope whose project has no row into
                                         // NotFoundError "alert"; update_in_project alone would
                                         // answer RecordNotFound there.
                                         ZV_TRY(scope_project_id(tx, scope, "alert"));
                                         return update_in_project(tx, scope, alert_id, write);
                                       });
}

zv::Result<MaterializedAlert> SqliteAlertDefinitionStore::materialize_alert(
    const zv::client::OmbrexScope& scope, std::string_view alert_id) const {
  auto conn = ZV_TRY(pool_->get_sqlite_conn());
  return zv::service::with_transaction(*conn, TransactionBehavior::Deferred,
                                       [&](SQLite::Database& tx) -> zv::Result<MaterializedAlert> {
                                         // As in update_alert: a scope whose project has no row
                                         // becomes NotFoundError "alert", not the RecordNotFound
                                         // that materialize would give.
                                         ZV_TRY(scope_project_id(tx, scope, "alert"));
                                         return materialize(tx, scope, alert_id);
                                       });
}

zv::Result<MaterializedAlert> SqliteAlertDefinitionStore::materialize_alert_noauth(
    std::string_view alert_id) const {
  auto conn = ZV_TRY(pool_->get_sqlite_conn());
  // No scope and no check: any alert is found by its id, whatever its project.
  return materialize(*conn, std::nullopt, alert_id);
}

zv::Result<std::vector<AlertListItem>> SqliteAlertDefinitionStore::list_alerts(
    const zv::client::OmbrexScope& scope, std::string_view after_id, std::uint32_t limit) const {
  auto conn = ZV_TRY(pool_->get_sqlite_conn());
  return zv::service::with_transaction(
      *conn, TransactionBehavior::Deferred, [&](SQLite::Database& tx) {
        // The page continues strictly after after_id in ascending alert id order, and all its rows
        // come from one read transaction.
        return read_keyset_page(tx, kListPage, scope, after_id, limit, read_list_item);
      });
}

zv::Result<void> SqliteAlertDefinitionStore::delete_alert(const zv::client::OmbrexScope& scope,
                                                          std::string_view alert_id) const {
  auto conn = ZV_TRY(pool_->get_writer_conn());
  // The ownership check and the delete run in one immediate transaction; an alert of another
  // project is NotFoundError "alert", like a missing one.
  return delete_in_project<Alert>(*conn, scope, alert_id, "alert");
}

}  // namespace zanvil::alerts::store::sqlite
