/*
 * Keeps targets in PostgreSQL, each as a `targets` row paired with a
 * `workflow1_target_configurations` row. Every write sets the target type to Target::kWorkflow1.
 * Creation runs in two transactions: ensure_project first, then both inserts. Update checks scope
 * and writes both rows inside one transaction, so a failed check or a missing settings row leaves
 * nothing changed. Reads load a target by id and then compare its universe and project names
 * against the caller's scope. Lists page through the scope's targets in keyset order.
 */
#include "alerts/src/store/postgresql/postgresql_target_definition_store.hpp"

#include <string>
#include <utility>

#include "alerts/src/alert_errors.hpp"
#include "alerts/src/store/postgresql/pg_project_rows.hpp"
#include "alerts/src/store/target.hpp"
#include "alerts/src/store/workflow1_target_configuration.hpp"
#include "service/src/database/postgresql/pg_transaction.hpp"
#include "utils/src/uuid.hpp"

namespace zanvil::alerts::store::postgresql {
namespace {

using zv::service::postgresql::in_pg_transaction;

// A target with the names of its universe and project, its workflow (NULL when the settings
// row is missing) and its recovery choice.
const std::string kTargetSelect =
    "SELECT targets.id, universes.name, projects.name, targets.name, "
    "workflow1_target_configurations.workflow_name, targets.notify_on_recovery "
    "FROM targets INNER JOIN projects ON targets.project_id = projects.id "
    "INNER JOIN universes ON projects.universe_id = universes.id "
    "LEFT JOIN workflow1_target_configurations "
    "ON workflow1_target_configurations.target_id = targets.id ";
// No scope condition here; read_target compares the returned universe and project names itself.
const std::string kTargetById = kTargetSelect + "WHERE targets.id = $1";
// Keyset order, served by the index on (project_id, id); ids compare byte by byte.
const std::string kListPage = kTargetSelect +
                              "WHERE projects.name = $1 AND universes.name = $2 AND "
                              "targets.id > $3 ORDER BY targets.id ASC LIMIT $4";
// The target row. Its type column is bound from Target::kWorkflow1 on both insert and update.
constexpr std::string_view kInsertTarget =
    "INSERT INTO targets (id, project_id, name, target_type, notify_on_recovery) "
    "VALUES ($1, $2, $3, $4, $5)";
// The settings row has an id of its own, distinct from the target id it points at.
constexpr std::string_view kInsertWorkflow =
    "INSERT INTO workflow1_target_configurations (id, target_id, workflow_name) "
    "VALUES ($1, $2, $3)";
constexpr std::string_view kUpdateTarget =
    "UPDATE targets SET project_id = $1, name = $2, target_type = $3, notify_on_recovery = $4 "
    "WHERE id = $5";
// Its affected row count doubles as write_target's existence check for the settings row.
constexpr std::string_view kUpdateWorkflow =
    "UPDATE workflow1_target_configurations SET workflow_name = $1 WHERE target_id = $2";

// Columns are read in kTargetSelect's order. Only the boolean conversion can fail, and that
// failure passes to the caller.
zv::Result<StoredTarget> read_stored_target(const PgResult& rows, int row) {
  StoredTarget target;
  target.id = rows.text(row, 0);
  target.universe = rows.text(row, 1);
  target.project = rows.text(row, 2);
  target.name = rows.text(row, 3);
  // NULL here comes from the LEFT JOIN when the target has no settings row.
  target.workflow_name = rows.optional_text(row, 4);
  target.notify_on_recovery = ZV_TRY(rows.boolean(row, 5));
  return target;
}

// Writes the target's settings row, then its row. A target whose settings row is missing reads
// as not found, so replacing it fails too and the caller's transaction rolls back.
zv::Result<void> write_target(PgConnection& conn, std::string_view id, std::string_view project_id,
                              const TargetWrite& write) {
  // The settings row is updated before the target row, so a missing settings row stops the write
  // before `targets` is touched.
  const PgResult settings =
      ZV_TRY(conn.execute(kUpdateWorkflow, PgParams().text(write.workflow_name).text(id)));
  if (settings.affected_rows() == 0) {
    return zv::fail(
        alert_errors::NotFoundError{std::string(Workflow1TargetConfiguration::kNotFoundWhat)});
  }
  // Its affected count is not checked; update_target has already resolved this id in scope within
  // the same transaction.
  ZV_TRY(conn.execute(kUpdateTarget, PgParams()
                                         .text(project_id)
                                         .text(write.name)
                                         .text(Target::kWorkflow1)
                                         .boolean(write.notify_on_recovery)
                                         .text(id)));
  return {};
}

}  // namespace

// Returns the new target's id. If the second transaction fails, the universe and project that were
// ensured still remain.
zv::Result<std::string> PostgresqlTargetDefinitionStore::create_target(
    std::string_view universe, std::string_view project, const TargetWrite& write) const {
  // A transaction of its own: the universe and project stay even when the insert fails.
  const std::string project_id = ZV_TRY(in_pg_transaction(
      *pool_, [&](PgConnection& conn) { return ensure_project(conn, universe, project); }));
  // The id is made on the client, so the same string goes into the row and back to the caller
  // without reading it back.
  std::string id = zv::utils::uuid::uuid_string();
  ZV_TRY(in_pg_transaction(*pool_, [&](PgConnection& conn) -> zv::Result<void> {
    // The target row goes in before its settings row, which refers to it by target_id.
    ZV_TRY(conn.execute(kInsertTarget, PgParams()
                                           .text(id)
                                           .text(project_id)
                                           .text(write.name)
                                           .text(Target::kWorkflow1)
                                           .boolean(write.notify_on_recovery)));
    // A second fresh uuid becomes the settings row's own id; the target id fills its target_id
    // column.
    ZV_TRY(conn.execute(
        kInsertWorkflow,
        PgParams().text(zv::utils::uuid::uuid_string()).text(id).text(write.workflow_name)));
    return {};
  }));
  return id;
}

// Runs on one pooled connection without a transaction. The statement returns at most `limit`
// targets with ids above `after_id`, in ascending id order, so the last id of one page starts the
// next.
zv::Result<std::vector<StoredTarget>> PostgresqlTargetDefinitionStore::list_targets(
    const zv::client::OmbrexScope& scope, std::string_view after_id, std::uint32_t limit) const {
  auto conn = ZV_TRY(pool_->get());
  return read_keyset_page(*conn, kListPage, scope, after_id, limit, read_stored_target);
}

zv::Result<StoredTarget> PostgresqlTargetDefinitionStore::read_target(
    const zv::client::OmbrexScope& scope, std::string_view target_id) const {
  auto conn = ZV_TRY(pool_->get());
  // The lookup is by id alone, so an id from any project finds its row here.
  const PgResult found = ZV_TRY(conn->execute(kTargetById, PgParams().text(target_id)));
  if (found.rows() == 0) {
    return zv::fail(alert_errors::NotFoundError{"target"});
  }
  StoredTarget stored = ZV_TRY(read_stored_target(found, 0));
  // A target in another universe or project fails the same way as a missing one, so callers cannot
  // tell a foreign id from an unknown id.
  if (stored.universe != scope.get_universe() || stored.project != scope.get_project()) {
    return zv::fail(alert_errors::NotFoundError{"target"});
  }
  return stored;
}

zv::Result<void> PostgresqlTargetDefinitionStore::update_target(
    const zv::client::OmbrexScope& scope, std::string_view target_id,
    const TargetWrite& write) const {
  // Scope check and both writes share one transaction. Any failure, including a missing settings
  // row, rolls back everything.
  return in_pg_transaction(*pool_, [&](PgConnection& conn) -> zv::Result<void> {
    const std::string project_id =
        ZV_TRY(require_row_in_scope(conn, Target::kTable, scope, target_id, "target"));
    return write_target(conn, target_id, project_id, write);
  });
}

zv::Result<void> PostgresqlTargetDefinitionStore::delete_target(
    const zv::client::OmbrexScope& scope, std::string_view target_id) const {
  // The scope check and the delete run inside one transaction.
  return in_pg_transaction(*pool_, [&](PgConnection& conn) {
    return delete_in_project(conn, Target::kTable, scope, target_id, "target");
  });
}

}  // namespace zanvil::alerts::store::postgresql
