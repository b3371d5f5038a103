/*
 * Keeps alert definitions in PostgreSQL. Each write runs in a transaction that checks the
 * definition's targets against the project, writes the alert row, replaces its trigger and target
 * rows, and then reads the alert back whole in that same transaction. Every read goes through
 * read_whole, which builds an alert from its row, its triggers, its targets and its project's
 * names. A scoped call turns the universe and project names into a project id, and it answers an
 * alert of another project as missing. An update first locks the alert row, so two updates of one
 * alert run one after the other.
 */
#include "alerts/src/store/postgresql/postgresql_alert_definition_store.hpp"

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
#include "alerts/src/store/postgresql/pg_due_time_sql.hpp"
#include "alerts/src/store/postgresql/pg_project_rows.hpp"
#include "alerts/src/store/postgresql/pg_rows.hpp"
#include "alerts/src/store/sqlite/bound_id_list.hpp"
#include "service/src/database/postgresql/pg_transaction.hpp"

namespace zanvil::alerts::store::postgresql {
namespace {

using zv::service::postgresql::in_pg_transaction;

// The targets stay locked (shared) until the transaction ends, so none is deleted between this
// check and the alert's links to it.
const std::string kCountProjectTargets =
    "SELECT count(*) FROM (SELECT id FROM targets WHERE project_id = $1 AND id IN "
    "(SELECT json_array_elements_text($2::json)) FOR SHARE) AS project_targets";
// No row means the alert is absent or belongs to another project. The FOR UPDATE lock holds until
// the update's transaction ends, so a second update of the same alert waits.
const std::string kAlertInProject =
    "SELECT 1 FROM alerts WHERE id = $1 AND project_id = $2 FOR UPDATE";
// Only the definition's columns and the factor: the evaluation state is left as it is. The due
// time follows the new enabled flag, window and factor.
const std::string kUpdateDefinition =
    "UPDATE alerts SET name = $1, enabled = $2, query = $3, query_period = $4, "
    "min_notification_interval = $5, mute_until = $6, scheduling_scale_factor = $7, next_due = " +
    pg_stored_due_time_sql({.enabled = "$2::boolean",
                            .query_period = "$4::double precision",
                            .scale_factor = "$7::double precision"}) +
    " WHERE id = $8 AND project_id = $9";
// A new alert's universe (that of its project, for the scheduler's index) and due time.
const std::string kPlaceNewAlert =
    "UPDATE alerts SET universe_id = (SELECT projects.universe_id FROM projects WHERE "
    "projects.id = alerts.project_id), next_due = " +
    pg_stored_due_time_sql({}) + " WHERE id = $1";
const std::string kEndFiring = "UPDATE alerts SET firing = FALSE WHERE id = $1";
const std::string kDeleteTargets = "DELETE FROM alert_targets WHERE alert_id = $1";
const std::string kDeleteTriggers = "DELETE FROM alert_triggers WHERE alert_id = $1";

// Matches any project. It is used once the caller has settled the scope, or by the read that has
// no scope.
const std::string kAlertById = select_sql<Alert>() + " WHERE id = $1";
// $2 is a project id, not names; read_whole resolves the scope's names first.
const std::string kAlertByIdInProject = select_sql<Alert>() + " WHERE id = $1 AND project_id = $2";
// position order is the order in which create and update wrote the rows.
const std::string kTriggersOfAlert =
    select_sql<AlertTrigger>() + " WHERE alert_id = $1 ORDER BY position";
const std::string kTargetsOfAlert =
    "SELECT target_id FROM alert_targets WHERE alert_id = $1 ORDER BY position";
// The alert row holds only a project id, so the names that the materialized alert carries come
// from here.
const std::string kNamesOfProject =
    "SELECT universes.name, projects.name FROM projects "
    "INNER JOIN universes ON universes.id = projects.universe_id WHERE projects.id = $1";

// Keyset order: the index on (project_id, id) serves both the condition and the order.
const std::string kListPage =
    "SELECT universes.name, projects.name, alerts.id, alerts.name, alerts.enabled, "
    "alerts.query_period, alerts.mute_until, alerts.min_notification_interval "
    "FROM universes INNER JOIN projects ON universes.id = projects.universe_id "
    "INNER JOIN alerts ON projects.id = alerts.project_id "
    "WHERE projects.name = $1 AND universes.name = $2 AND alerts.id > $3 "
    "ORDER BY alerts.id ASC LIMIT $4";

// Writing.

// The definition's rules: those that need no database as the caller checked them, then every
// target a target of the project (NotFoundError "target"). A project without a row (absent
// `project_id`) has no targets.
zv::Result<void> check_definition(PgConnection& conn, const std::optional<std::string>& project_id,
                                  const AlertDefinitionWrite& write) {
  // A failed check made on the caller's side ends the call here, before any statement runs.
  ZV_TRY(write.configuration_check);
  const auto& targets = write.configuration.targets;
  // The statement counts target rows, not listed ids. A list of 2 that names one existing target
  // twice counts 1, so it fails as a missing target.
  std::int64_t found = 0;
  if (project_id) {
    const PgResult count = ZV_TRY(conn.execute(
        kCountProjectTargets, PgParams().text(*project_id).text(sqlite::bound_id_list(targets))));
    found = ZV_TRY(count.integer(0, 0));
  }
  // When there is no project row, found stays 0. An empty target list then passes (0 == 0), and
  // any other list fails.
  if (found != static_cast<std::int64_t>(targets.size())) {
    return zv::fail(alert_errors::NotFoundError{"target"});
  }
  return {};
}

// Runs one of the statements whose only parameter is the alert id as $1, and drops its result.
zv::Result<void> run_for_alert(PgConnection& conn, const std::string& sql,
                               std::string_view alert_id) {
  ZV_TRY(conn.execute(sql, PgParams().text(alert_id)));
  return {};
}

zv::Result<void> write_definition(PgConnection& conn, std::string_view alert_id,
                                  std::string_view project_id, const AlertDefinitionWrite& write) {
  const MaterializedAlertConfiguration& configuration = write.configuration;
  // The binds follow the statement's $1 to $9 in order. Two .real calls in swapped order would
  // still bind, but each value would land in the other's column.
  ZV_TRY(conn.execute(kUpdateDefinition, PgParams()
                                             .text(configuration.name)
                                             .boolean(configuration.enabled)
                                             .text(configuration.query)
                                             .real(configuration.query_period)
                                             .real(configuration.min_notification_interval)
                                             .real(configuration.mute_until)
                                             .real(write.scheduling_scale_factor)
                                             .text(alert_id)
                                             .text(project_id)));
  return {};
}

// Replaces the alert's triggers (with new ids) and targets by the configuration's.
zv::Result<void> recreate_associated_items(PgConnection& conn, std::string_view alert_id,
                                           const MaterializedAlertConfiguration& configuration) {
  // The old links and triggers are deleted first, so the inserts below form the whole new set. On
  // create there is nothing to delete.
  ZV_TRY(run_for_alert(conn, kDeleteTargets, alert_id));
  ZV_TRY(run_for_alert(conn, kDeleteTriggers, alert_id));
  for (const Trigger& trigger : configuration.triggers) {
    ZV_TRY(insert(conn, trigger_row(alert_id, trigger)));
  }
  // Targets are written in the configuration's order. check_definition has already counted them in
  // this transaction.
  for (const std::string& target : configuration.targets) {
    ZV_TRY(insert(conn, AlertTarget{std::string(alert_id), target}));
  }
  return {};
}

// Reading.

zv::Result<std::optional<Alert>> find_alert(PgConnection& conn, std::string_view alert_id,
                                            const std::optional<std::string>& project_id) {
  // The parameters follow the statement chosen below: one for kAlertById, and two when a project
  // id narrows the lookup.
  PgParams params;
  params.text(alert_id);
  if (project_id) {
    params.text(*project_id);
  }
  const PgResult found =
      ZV_TRY(conn.execute(project_id ? kAlertByIdInProject : kAlertById, params));
  // An absent alert and an alert of another project both come back empty here; read_whole turns
  // either one into NotFoundError.
  if (found.rows() == 0) {
    return std::nullopt;
  }
  return ZV_TRY(read_record<Alert>(found, 0));
}

// A single trigger row that fails to read fails the whole read, with read_record's context naming
// the table.
zv::Result<std::vector<AlertTrigger>> triggers_of(PgConnection& conn, const std::string& alert_id) {
  const PgResult found = ZV_TRY(conn.execute(kTriggersOfAlert, PgParams().text(alert_id)));
  std::vector<AlertTrigger> rows;
  for (int row = 0; row < found.rows(); ++row) {
    rows.push_back(ZV_TRY(read_record<AlertTrigger>(found, row)));
  }
  return rows;
}

// target_id is read as plain text, so no row can fail here; only the query itself can.
zv::Result<std::vector<std::string>> targets_of(PgConnection& conn, const std::string& alert_id) {
  const PgResult found = ZV_TRY(conn.execute(kTargetsOfAlert, PgParams().text(alert_id)));
  std::vector<std::string> targets;
  for (int row = 0; row < found.rows(); ++row) {
    targets.emplace_back(found.text(row, 0));
  }
  return targets;
}

// The alert read whole inside the caller's transaction. With a scope, only an alert of the
// scope's project is found.
zv::Result<MaterializedAlert> read_whole(PgConnection& conn,
                                         const std::optional<zv::client::OmbrexScope>& scope,
                                         std::string_view alert_id) {
  // When the scope's universe or project has no row, the answer is the same NotFoundError as for
  // an alert missing from an existing project.
  std::optional<std::string> project_id;
  if (scope) {
    project_id = ZV_TRY(project_id_from_names(conn, scope->get_universe(), scope->get_project()));
    if (!project_id) {
      return zv::fail(alert_errors::NotFoundError{"alert"});
    }
  }
  std::optional<Alert> row = ZV_TRY(find_alert(conn, alert_id, project_id));
  if (!row) {
    return zv::fail(alert_errors::NotFoundError{"alert"});
  }
  const std::vector<AlertTrigger> trigger_rows = ZV_TRY(triggers_of(conn, row->id));
  const PgResult names = ZV_TRY(conn.execute(kNamesOfProject, PgParams().text(row->project_id)));
  // The alert itself was found, so a missing project row is a plain error rather than
  // NotFoundError.
  if (names.rows() != 1) {
    return zv::fail("the alert's project has no row");
  }
  std::vector<std::string> targets = ZV_TRY(targets_of(conn, row->id));
  return materialized_from_rows(std::move(*row), trigger_rows, std::move(targets),
                                std::string(names.text(0, 0)), std::string(names.text(0, 1)));
}

// Whether the alert, about to be replaced, keeps firing. A stored trigger that does not read
// counts as a change: the replacement is still written, and the alert starts afresh.
zv::Result<bool> replacement_keeps_firing(PgConnection& conn, std::string_view alert_id,
                                          const AlertDefinitionWrite& write) {
  // Reads without a scope, because update_alert has already checked and locked the alert within
  // the project.
  auto before = read_whole(conn, std::nullopt, alert_id);
  if (!before) {
    // Only InvalidFormatError is absorbed, and false then makes update_alert end the firing. A
    // database failure or a missing alert still fails the update.
    if (before.error().find<alert_errors::InvalidFormatError>() != nullptr) {
      return false;
    }
    return std::unexpected(std::move(before).error());
  }
  return keeps_firing(before->configuration, write.configuration);
}

// The columns 0 to 7 follow kListPage's SELECT list. A boolean or real that does not read fails
// the whole page; the text reads cannot fail.
zv::Result<AlertListItem> read_list_item(const PgResult& rows, int row) {
  AlertListItem item;
  item.universe = rows.text(row, 0);
  item.project = rows.text(row, 1);
  item.id = rows.text(row, 2);
  item.name = rows.text(row, 3);
  item.enabled = ZV_TRY(rows.boolean(row, 4));
  item.query_period = ZV_TRY(rows.real(row, 5));
  item.mute_until = ZV_TRY(rows.real(row, 6));
  item.min_notification_interval = ZV_TRY(rows.real(row, 7));
  return item;
}

// Reads that span several statements see one snapshot.
constexpr std::string_view kSnapshot = "SET TRANSACTION ISOLATION LEVEL REPEATABLE READ";

}  // namespace

zv::Result<MaterializedAlert> PostgresqlAlertDefinitionStore::create_alert(
    std::string_view universe, std::string_view project, const AlertDefinitionWrite& write) const {
  // A transaction of its own: the universe and project stay even when the alert is refused.
  const std::string project_id = ZV_TRY(in_pg_transaction(
      *pool_, [&](PgConnection& conn) { return ensure_project(conn, universe, project); }));
  // The check, the insert, the placement and the links share one transaction, so a refused target
  // leaves no alert row behind.
  return in_pg_transaction(*pool_, [&](PgConnection& conn) -> zv::Result<MaterializedAlert> {
    ZV_TRY(check_definition(conn, project_id, write));
    const Alert row = new_alert_row(project_id, write.configuration, write.scheduling_scale_factor);
    ZV_TRY(insert(conn, row));
    // Runs after the insert because the universe and the due time are computed in SQL from the
    // inserted row's own columns.
    ZV_TRY(run_for_alert(conn, kPlaceNewAlert, row.id));
    ZV_TRY(recreate_associated_items(conn, row.id, write.configuration));
    // The alert is read back inside the transaction, so the answer shows the rows as they will be
    // committed, with the ids they were given.
    return read_whole(conn, std::nullopt, row.id);
  });
}

// Checks without writing anything. The project is only looked up, so a project with no row yet
// passes only a definition with no targets.
zv::Result<void> PostgresqlAlertDefinitionStore::check_new_alert(
    std::string_view universe, std::string_view project, const AlertDefinitionWrite& write) const {
  return in_pg_transaction(*pool_, [&](PgConnection& conn) -> zv::Result<void> {
    // kSnapshot leaves out READ ONLY. PostgreSQL refuses SELECT ... FOR SHARE in a read-only
    // transaction, and check_definition's count runs one.
    ZV_TRY(conn.execute_script(kSnapshot));
    const auto project_id = ZV_TRY(project_id_from_names(conn, universe, project));
    return check_definition(conn, project_id, write);
  });
}

zv::Result<MaterializedAlert> PostgresqlAlertDefinitionStore::update_alert(
    const zv::client::OmbrexScope& scope, std::string_view alert_id,
    const AlertDefinitionWrite& write) const {
  return in_pg_transaction(*pool_, [&](PgConnection& conn) -> zv::Result<MaterializedAlert> {
    // When the scope's names have no project row, the answer is NotFoundError "alert".
    const std::string project_id = ZV_TRY(scope_project_id(conn, scope, "alert"));
    // The checks and writes below rely on this lock, so no concurrent update or delete changes the
    // alert before the commit.
    const PgResult locked =
        ZV_TRY(conn.execute(kAlertInProject, PgParams().text(alert_id).text(project_id)));
    if (locked.rows() == 0) {
      return zv::fail(alert_errors::NotFoundError{"alert"});
    }
    ZV_TRY(check_definition(conn, project_id, write));
    // This must run before write_definition overwrites the row, since it compares the stored
    // configuration with the new one.
    const bool firing_kept = ZV_TRY(replacement_keeps_firing(conn, alert_id, write));
    ZV_TRY(write_definition(conn, alert_id, project_id, write));
    ZV_TRY(recreate_associated_items(conn, alert_id, write.configuration));
    // Firing is cleared only when keeps_firing rejects the change. Otherwise the flag stays as it
    // was.
    if (!firing_kept) {
      ZV_TRY(run_for_alert(conn, kEndFiring, alert_id));
    }
    return read_whole(conn, std::nullopt, alert_id);
  });
}

// The snapshot makes the alert row, triggers, targets and names come from one moment, even while
// an update is rewriting them.
zv::Result<MaterializedAlert> PostgresqlAlertDefinitionStore::materialize_alert(
    const zv::client::OmbrexScope& scope, std::string_view alert_id) const {
  return in_pg_transaction(*pool_, [&](PgConnection& conn) -> zv::Result<MaterializedAlert> {
    ZV_TRY(conn.execute_script(kSnapshot));
    return read_whole(conn, scope, alert_id);
  });
}

// The same read as materialize_alert but without a scope: it finds any alert by id, whatever its
// project.
zv::Result<MaterializedAlert> PostgresqlAlertDefinitionStore::materialize_alert_noauth(
    std::string_view alert_id) const {
  return in_pg_transaction(*pool_, [&](PgConnection& conn) -> zv::Result<MaterializedAlert> {
    ZV_TRY(conn.execute_script(kSnapshot));
    return read_whole(conn, std::nullopt, alert_id);
  });
}

// No transaction is opened because the page is a single statement, which sees one snapshot on its
// own.
zv::Result<std::vector<AlertListItem>> PostgresqlAlertDefinitionStore::list_alerts(
    const zv::client::OmbrexScope& scope, std::string_view after_id, std::uint32_t limit) const {
  auto conn = ZV_TRY(pool_->get());
  // A page holds at most `limit` alerts with ids greater than after_id, in id order. Passing the
  // last id returned as after_id fetches the next page.
  return read_keyset_page(*conn, kListPage, scope, after_id, limit, read_list_item);
}

zv::Result<void> PostgresqlAlertDefinitionStore::delete_alert(const zv::client::OmbrexScope& scope,
                                                              std::string_view alert_id) const {
  // delete_in_project runs inside the caller's transaction, so this call opens one for it.
  return in_pg_transaction(*pool_, [&](PgConnection& conn) {
    return delete_in_project(conn, Alert::kTable, scope, alert_id, "alert");
  });
}

}  // namespace zanvil::alerts::store::postgresql
