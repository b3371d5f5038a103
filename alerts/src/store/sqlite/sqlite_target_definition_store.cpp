/*
 * Creates, lists, reads, updates and deletes notification targets in SQLite. A target is a
 * `targets` row plus a settings row in `workflow1_target_configurations`, and it is read back with
 * its universe and project names through one joined select. Writes use the writer connection in
 * immediate transactions, so the two rows change together. Reads use a pooled connection. A target
 * outside the caller's universe and project reports the same not-found error as a missing one.
 */
#include "alerts/src/store/sqlite/sqlite_target_definition_store.hpp"

#include <optional>
#include <string>
#include <utility>

#include "alerts/src/alert_errors.hpp"
#include "alerts/src/store/sqlite/project_rows.hpp"
#include "alerts/src/store/sqlite/record_operations.hpp"
#include "alerts/src/store/sqlite/sqlite_rows.hpp"
#include "alerts/src/store/target.hpp"
#include "alerts/src/store/workflow1_target_configuration.hpp"
#include "service/src/database/bind_values.hpp"
#include "service/src/database/cached_statement.hpp"
#include "service/src/database/database_errors.hpp"
#include "service/src/database/row_reader.hpp"
#include "service/src/database/transaction.hpp"
#include "utils/src/uuid.hpp"

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>

namespace zanvil::alerts::store::sqlite {
namespace {

using zv::service::CachedStatement;
using zv::service::TransactionBehavior;

// A target with the names of its universe and project, its workflow (NULL when the settings
// row is missing) and its recovery choice.
const std::string kTargetSelect =
    "SELECT targets.id, universes.name, projects.name, targets.name, "
    "workflow1_target_configurations.workflow_name, targets.notify_on_recovery "
    "FROM targets INNER JOIN projects ON targets.project_id = projects.id "
    "INNER JOIN universes ON projects.universe_id = universes.id "
    "LEFT JOIN workflow1_target_configurations "
    "ON workflow1_target_configurations.target_id = targets.id ";
// Looks the target up by id alone; read_target then compares its names with the scope.
const std::string kTargetById = kTargetSelect + "WHERE targets.id = ?";
// Keyset order, served by the index on (project_id, id).
const std::string kListPage = kTargetSelect +
                              "WHERE projects.name = ? AND universes.name = ? AND targets.id > ? "
                              "ORDER BY targets.id ASC LIMIT ?";
// The placeholder order here must match the binding in write_target: project_id, name,
// target_type, notify_on_recovery, id.
const std::string kUpdateTarget =
    "UPDATE targets SET project_id = ?, name = ?, target_type = ?, notify_on_recovery = ? "
    "WHERE id = ?";
const std::string kUpdateWorkflow =
    "UPDATE workflow1_target_configurations SET workflow_name = ? WHERE target_id = ?";

// Reads the columns in the order kTargetSelect lists them, so a change to either must be made in
// both.
StoredTarget read_stored_target(const SQLite::Statement& row) {
  zv::service::RowReader reader(row);
  StoredTarget target;
  target.id = reader.text();
  target.universe = reader.text();
  target.project = reader.text();
  target.name = reader.text();
  // The LEFT JOIN gives NULL when the settings row is missing, hence the optional.
  target.workflow_name = reader.optional_text();
  target.notify_on_recovery = reader.boolean();
  return target;
}

// An empty optional means no target has that id; SQLite errors become a failed result.
zv::Result<std::optional<StoredTarget>> find_target(SQLite::Database& conn, std::string_view id) {
  return zv::service::catch_sqlite([&]() -> std::optional<StoredTarget> {
    CachedStatement query(conn, kTargetById);
    zv::service::bind_values(*query, id);
    if (!query->executeStep()) {
      return std::nullopt;
    }
    return read_stored_target(*query);
  });
}

// Both inserts share one immediate transaction, so if the settings insert fails, the target row is
// rolled back too.
zv::Result<void> insert_target(SQLite::Database& conn, const std::string& id,
                               const std::string& project_id, const TargetWrite& write) {
  return zv::service::with_transaction(
      conn, TransactionBehavior::Immediate, [&](SQLite::Database& tx) -> zv::Result<void> {
        // Every target created here is given the workflow1 type.
        ZV_TRY(insert(tx, Target{id, project_id, std::string(write.name),
                                 std::string(Target::kWorkflow1), write.notify_on_recovery}));
        // The settings row gets its own fresh uuid and points at the target by `id`.
        return insert(tx, Workflow1TargetConfiguration{zv::utils::uuid::uuid_string(), id,
                                                       std::string(write.workflow_name)});
      });
}

// Writes the target's settings row, then its row, inside the caller's transaction. A target
// whose settings row is missing reads as not found, so replacing it must not report success
// either: the caller's transaction then rolls back and nothing is written.
zv::Result<void> write_target(SQLite::Database& conn, std::string_view id,
                              std::string_view project_id, const TargetWrite& write) {
  return zv::service::catch_sqlite([&]() -> zv::Result<void> {
    CachedStatement settings(conn, kUpdateWorkflow);
    zv::service::bind_values(*settings, write.workflow_name, id);
    // No changed row means the settings row is missing; the failure comes before the target row is
    // touched.
    if (settings->exec() == 0) {
      return zv::fail(
          alert_errors::NotFoundError{std::string(Workflow1TargetConfiguration::kNotFoundWhat)});
    }
    CachedStatement target(conn, kUpdateTarget);
    zv::service::bind_values(*target, project_id, write.name, Target::kWorkflow1,
                             write.notify_on_recovery, id);
    target->exec();
    return {};
  });
}

}  // namespace

zv::Result<std::string> SqliteTargetDefinitionStore::create_target(std::string_view universe,
                                                                   std::string_view project,
                                                                   const TargetWrite& write) const {
  std::string id = zv::utils::uuid::uuid_string();
  auto conn = ZV_TRY(pool_->get_writer_conn());
  // A transaction of its own: the universe and project stay even when the insert fails.
  const std::string project_id = ZV_TRY(ensure_project(*conn, universe, project));
  // insert_target runs in its own transaction, separate from ensure_project's, so a failed insert
  // leaves the project in place and returns no id.
  ZV_TRY(insert_target(*conn, id, project_id, write));
  return id;
}

zv::Result<std::vector<StoredTarget>> SqliteTargetDefinitionStore::list_targets(
    const zv::client::OmbrexScope& scope, std::string_view after_id, std::uint32_t limit) const {
  // A deferred transaction makes every read for this page see the same snapshot.
  auto conn = ZV_TRY(pool_->get_sqlite_conn());
  return zv::service::with_transaction(
      *conn, TransactionBehavior::Deferred, [&](SQLite::Database& tx) {
        // Keyset paging: a caller asks for the next page by passing the last id of this page as
        // after_id.
        return read_keyset_page(tx, kListPage, scope, after_id, limit, read_stored_target);
      });
}

zv::Result<StoredTarget> SqliteTargetDefinitionStore::read_target(
    const zv::client::OmbrexScope& scope, std::string_view target_id) const {
  auto conn = ZV_TRY(pool_->get_sqlite_conn());
  auto stored = ZV_TRY(find_target(*conn, target_id));
  // A target found under another universe or project fails the same way as a missing one.
  if (!stored || stored->universe != scope.get_universe() ||
      stored->project != scope.get_project()) {
    return zv::fail(alert_errors::NotFoundError{"target"});
  }
  return std::move(*stored);
}

zv::Result<void> SqliteTargetDefinitionStore::update_target(const zv::client::OmbrexScope& scope,
                                                            std::string_view target_id,
                                                            const TargetWrite& write) const {
  auto conn = ZV_TRY(pool_->get_writer_conn());
  // The scope check and both updates share one transaction, so a not-found from write_target rolls
  // back every write.
  return zv::service::with_transaction(
      *conn, TransactionBehavior::Immediate, [&](SQLite::Database& tx) -> zv::Result<void> {
        // The project id comes from the stored target in scope and is written back unchanged, so
        // an update never moves a target to another project.
        const std::string project_id =
            ZV_TRY(require_row_in_scope<Target>(tx, scope, target_id, "target"));
        return write_target(tx, target_id, project_id, write);
      });
}

zv::Result<void> SqliteTargetDefinitionStore::delete_target(const zv::client::OmbrexScope& scope,
                                                            std::string_view target_id) const {
  auto conn = ZV_TRY(pool_->get_writer_conn());
  // Both the scope check and the delete are left to delete_in_project.
  return delete_in_project<Target>(*conn, scope, target_id, "target");
}

}  // namespace zanvil::alerts::store::sqlite
