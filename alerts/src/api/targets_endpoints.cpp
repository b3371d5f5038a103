#include "alerts/src/api/targets_endpoints.hpp"

#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "alerts/src/alert_errors.hpp"
#include "alerts/src/api/project_rows.hpp"
#include "alerts/src/store/project.hpp"
#include "alerts/src/store/store_record.hpp"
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

namespace zanvil::alerts::api::targets_endpoints {
namespace {

using zv::service::CachedStatement;
using zv::service::TransactionBehavior;

// A target with the names of its universe and project and its workflow (NULL when the
// settings row is missing).
const std::string kTargetSelect =
    "SELECT targets.id, universes.name, projects.name, targets.name, "
    "workflow1_target_configurations.workflow_name "
    "FROM targets INNER JOIN projects ON targets.project_id = projects.id "
    "INNER JOIN universes ON projects.universe_id = universes.id "
    "LEFT JOIN workflow1_target_configurations "
    "ON workflow1_target_configurations.target_id = targets.id ";
const std::string kTargetById = kTargetSelect + "WHERE targets.id = ?";
// Keyset order, served by the index on (project_id, id).
const std::string kListPage = kTargetSelect +
                              "WHERE projects.name = ? AND universes.name = ? AND targets.id > ? "
                              "ORDER BY targets.id ASC LIMIT ?";
const std::string kUpdateTarget =
    "UPDATE targets SET project_id = ?, name = ?, target_type = ? WHERE id = ?";
const std::string kUpdateWorkflow =
    "UPDATE workflow1_target_configurations SET workflow_name = ? WHERE target_id = ?";

// StoredTarget: a target row as kTargetSelect reads it.
struct StoredTarget {
  std::string id;
  std::string universe;
  std::string project;
  std::string name;
  std::optional<std::string> workflow_name;
};

StoredTarget read_stored_target(const SQLite::Statement& row) {
  zv::service::RowReader reader(row);
  StoredTarget target;
  target.id = reader.text();
  target.universe = reader.text();
  target.project = reader.text();
  target.name = reader.text();
  target.workflow_name = reader.optional_text();
  return target;
}

zv::Result<FullTarget> to_full_target(StoredTarget stored) {
  if (!stored.workflow_name) {
    return zv::fail(alert_errors::NotFoundError{"workflow1_target_configuration"});
  }
  return FullTarget{
      std::move(stored.id), std::move(stored.universe), std::move(stored.project),
      TargetConfig{std::move(stored.name), Workflow1{std::move(*stored.workflow_name)}}};
}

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

zv::Result<void> insert_target(SQLite::Database& conn, const std::string& id,
                               const std::string& project_id, const TargetConfig& config) {
  const auto& workflow1 = std::get<Workflow1>(config.target_type);
  return zv::service::with_transaction(
      conn, TransactionBehavior::Immediate, [&](SQLite::Database& tx) -> zv::Result<void> {
        ZV_TRY(store::insert(tx, store::Target{id, project_id, config.name,
                                               std::string(store::Target::kWorkflow1)}));
        return store::insert(tx, store::Workflow1TargetConfiguration{zv::utils::uuid::uuid_string(),
                                                                     id, workflow1.workflow_name});
      });
}

FullTarget answer_for(std::string id, const zv::client::OmbrexScope& scope, TargetConfig config) {
  return FullTarget{std::move(id), scope.get_universe(), scope.get_project(), std::move(config)};
}

}  // namespace

zv::Result<FullTarget> try_materialize(SQLite::Database& conn, const zv::client::OmbrexScope& scope,
                                       std::string_view id) {
  auto stored = ZV_TRY(find_target(conn, id));
  if (!stored || stored->universe != scope.get_universe() ||
      stored->project != scope.get_project()) {
    return zv::fail(alert_errors::NotFoundError{"target"});
  }
  return to_full_target(std::move(*stored));
}

zv::Result<void> target_update(SQLite::Database& conn, std::string_view id,
                               std::string_view project_id, const TargetConfig& config) {
  const auto& workflow1 = std::get<Workflow1>(config.target_type);
  return zv::service::catch_sqlite([&] {
    CachedStatement target(conn, kUpdateTarget);
    zv::service::bind_values(*target, project_id, config.name, store::Target::kWorkflow1, id);
    target->exec();
    CachedStatement settings(conn, kUpdateWorkflow);
    zv::service::bind_values(*settings, workflow1.workflow_name, id);
    settings->exec();
  });
}

namespace {

// Replaces the target when it is one of the scope's project; NotFoundError "target" otherwise.
zv::Result<void> replace_in_scope(SQLite::Database& conn, const zv::client::OmbrexScope& scope,
                                  std::string_view id, const TargetConfig& config) {
  const std::string project_id =
      ZV_TRY(require_row_in_scope<store::Target>(conn, scope, id, "target"));
  return target_update(conn, id, project_id, config);
}

}  // namespace

zv::Result<FullTarget> create_blocking(const zv::service::Database& database,
                                       const CreateRequest& request) {
  std::string id = zv::utils::uuid::uuid_string();
  auto conn = ZV_TRY(database.get_sqlite_conn());
  // A transaction of its own: the universe and project stay even when the insert fails.
  const std::string project_id = ZV_TRY(store::Project::ensure_project(
      *conn, request.scope.get_universe(), request.scope.get_project()));
  ZV_TRY(insert_target(*conn, id, project_id, request.body));
  return answer_for(std::move(id), request.scope, request.body);
}

zv::Result<zv::service::httpd::ListResponse<FullTarget>> list_blocking(
    const zv::service::Database& database, const ListQparams& params,
    const zv::service::SessionProjectRequest& request) {
  const std::string after = ZV_TRY(page_lower_bound(params.page_token, "Not valid"));
  auto conn = ZV_TRY(database.get_sqlite_conn());
  auto stored = ZV_TRY(zv::service::with_transaction(
      *conn, TransactionBehavior::Deferred, [&](SQLite::Database& tx) {
        return read_keyset_page(tx, kListPage, request.scope, after, params.limit_or_default(),
                                read_stored_target);
      }));
  std::vector<FullTarget> targets;
  targets.reserve(stored.size());
  for (StoredTarget& target : stored) {
    targets.push_back(ZV_TRY(to_full_target(std::move(target))));
  }
  return keyset_page(std::move(targets), [](const FullTarget& target) { return target.id; });
}

zv::Result<FullTarget> get_blocking(const zv::service::Database& database, std::string_view id,
                                    const zv::service::SessionProjectRequest& request) {
  auto conn = ZV_TRY(database.get_sqlite_conn());
  return try_materialize(*conn, request.scope, id);
}

zv::Result<FullTarget> update_blocking(const zv::service::Database& database, std::string_view id,
                                       const CreateRequest& request) {
  auto conn = ZV_TRY(database.get_sqlite_conn());
  ZV_TRY(zv::service::with_transaction(
      *conn, TransactionBehavior::Immediate,
      [&](SQLite::Database& tx) { return replace_in_scope(tx, request.scope, id, request.body); }));
  return answer_for(std::string(id), request.scope, request.body);
}

zv::Result<zv::client::NonContentServiceResponse> delete_blocking(
    const zv::service::Database& database, std::string_view id,
    const zv::service::SessionProjectRequest& request) {
  return delete_in_project<store::Target>(database, request.scope, id, "target");
}

}  // namespace zanvil::alerts::api::targets_endpoints
