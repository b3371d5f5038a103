#include "alerts/src/api/alerts_endpoints.hpp"

#include <cstdint>
#include <utility>
#include <vector>

#include "alerts/src/api/project_rows.hpp"
#include "alerts/src/definitions/alert_definitions.hpp"
#include "alerts/src/definitions/alert_materialization.hpp"
#include "alerts/src/store/alert.hpp"
#include "service/src/database/bind_values.hpp"
#include "service/src/database/cached_statement.hpp"
#include "service/src/database/database_errors.hpp"
#include "service/src/database/row_reader.hpp"
#include "service/src/database/transaction.hpp"

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>

namespace zanvil::alerts::api::alerts_endpoints {
namespace {

using zv::service::TransactionBehavior;

// Keyset order: the index on (project_id, id) serves both the condition and the order, so a
// page costs the same wherever it starts.
const std::string kListPage =
    "SELECT universes.name, projects.name, alerts.id, alerts.name, alerts.enabled, "
    "alerts.query_period, alerts.mute_until, alerts.min_notification_interval "
    "FROM universes INNER JOIN projects ON universes.id = projects.universe_id "
    "INNER JOIN alerts ON projects.id = alerts.project_id "
    "WHERE projects.name = ? AND universes.name = ? AND alerts.id > ? "
    "ORDER BY alerts.id ASC LIMIT ?";

AlertListItem read_list_item(const SQLite::Statement& row) {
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

nlohmann::ordered_json to_json(const AlertListItem& item) {
  auto out = nlohmann::ordered_json::object();
  out["universe"] = item.universe;
  out["project"] = item.project;
  out["id"] = item.id;
  out["name"] = item.name;
  out["enabled"] = item.enabled;
  out["query_period"] = item.query_period;
  out["mute_until"] = item.mute_until;
  out["min_notification_interval"] = item.min_notification_interval;
  return out;
}

zv::Result<MaterializedAlert> create_blocking(const zv::service::Database& database,
                                              const CreateRequest& request) {
  auto conn = ZV_TRY(database.get_sqlite_conn());
  // No transaction around it: create commits the project on its own before the alert.
  return alert_definitions::create(*conn, request.scope.get_universe(), request.scope.get_project(),
                                   request.body);
}

zv::Result<zv::service::httpd::ListResponse<AlertListItem>> list_blocking(
    const zv::service::Database& database, const ListQparams& params,
    const zv::service::SessionProjectRequest& request) {
  const std::string after = ZV_TRY(page_lower_bound(params.page_token, "invalid"));
  auto conn = ZV_TRY(database.get_sqlite_conn());
  auto items = ZV_TRY(zv::service::with_transaction(
      *conn, TransactionBehavior::Deferred, [&](SQLite::Database& tx) {
        return read_keyset_page(tx, kListPage, request.scope, after, params.limit_or_default(),
                                read_list_item);
      }));
  return keyset_page(std::move(items), [](const AlertListItem& item) { return item.id; });
}

zv::Result<MaterializedAlert> get_blocking(const zv::service::Database& database,
                                           std::string_view id,
                                           const zv::service::SessionProjectRequest& request) {
  auto conn = ZV_TRY(database.get_sqlite_conn());
  return zv::service::with_transaction(*conn, TransactionBehavior::Deferred,
                                       [&](SQLite::Database& tx) -> zv::Result<MaterializedAlert> {
                                         ZV_TRY(scope_project_id(tx, request.scope, "alert"));
                                         return alert_definitions::materialize_alert(
                                             tx, request.scope, id);
                                       });
}

zv::Result<MaterializedAlert> update_blocking(const zv::service::Database& database,
                                              std::string_view id, const CreateRequest& request) {
  auto conn = ZV_TRY(database.get_sqlite_conn());
  return zv::service::with_transaction(*conn, TransactionBehavior::Immediate,
                                       [&](SQLite::Database& tx) -> zv::Result<MaterializedAlert> {
                                         ZV_TRY(scope_project_id(tx, request.scope, "alert"));
                                         return alert_definitions::update(
                                             tx, request.scope.get_universe(),
                                             request.scope.get_project(), id, request.body);
                                       });
}

zv::Result<zv::client::NonContentServiceResponse> delete_blocking(
    const zv::service::Database& database, std::string_view id,
    const zv::service::SessionProjectRequest& request) {
  return delete_in_project<store::Alert>(database, request.scope, id, "alert");
}

}  // namespace zanvil::alerts::api::alerts_endpoints
