#include "alerts/src/api/notifications_endpoints.hpp"

#include <limits>
#include <utility>

#include "alerts/src/alert_errors.hpp"
#include "alerts/src/api/paging.hpp"
#include "alerts/src/api/record_json.hpp"
#include "alerts/src/store/store_record.hpp"
#include "service/src/database/bind_values.hpp"
#include "service/src/database/cached_statement.hpp"
#include "service/src/database/database_errors.hpp"
#include "service/src/database/row_reader.hpp"
#include "service/src/database/transaction.hpp"

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>

namespace zanvil::alerts::api::notifications_endpoints {
namespace {

namespace httpd = zv::service::httpd;

using zv::service::CachedStatement;
using zv::service::TransactionBehavior;

// CROSS JOIN keeps SQLite to this join order: notifications are read newest first from the
// index on created_at, and the joins only check that each belongs to the project (and alert),
// rather than gathering all of the project's and sorting them for every page.
const std::string kScopedNotifications =
    "SELECT notifications.id, notifications.uuid, alert_evaluations.alert_id, "
    "alert_evaluations.uuid, notifications.state, notifications.created_at, "
    "alert_evaluations.warning_trigger_count, alert_evaluations.critical_trigger_count, "
    "alert_evaluations.warning_group_count, alert_evaluations.critical_group_count "
    "FROM notifications CROSS JOIN alert_evaluations "
    "ON alert_evaluations.uuid = notifications.alert_evaluation_id "
    "CROSS JOIN alerts ON alert_evaluations.alert_id = alerts.id "
    "CROSS JOIN projects ON alerts.project_id = projects.id "
    "CROSS JOIN universes ON universes.id = projects.universe_id "
    "WHERE projects.name = ? AND universes.name = ? ";

// The keyset condition "created < t, or created = t and id < i" with its first part as a
// range, so that the index on created_at (which carries the row id) serves it and the order.
std::string list_page_sql(bool of_one_alert) {
  return kScopedNotifications +
         "AND notifications.created_at >= ? AND notifications.created_at < ? "
         "AND notifications.created_at <= ? "
         "AND (notifications.created_at < ? OR notifications.id < ?) " +
         (of_one_alert ? "AND alert_evaluations.alert_id = ? " : "") +
         "ORDER BY notifications.created_at DESC, notifications.id DESC LIMIT ?";
}

const std::string kListPage = list_page_sql(false);
const std::string kListPageOfAlert = list_page_sql(true);
const std::string kByUuid = kScopedNotifications + "AND notifications.uuid = ?";
const std::string kPendingRows = store::select_sql<store::PendingNotificationTarget>() +
                                 " WHERE notification_id = ? ORDER BY target_id";
const std::string kCompletedRows = store::select_sql<store::CompletedNotificationTarget>() +
                                   " WHERE notification_id = ? ORDER BY target_id";

NotificationListResp read_notification(const SQLite::Statement& row) {
  zv::service::RowReader reader(row);
  NotificationListResp out;
  out.id = reader.big_int();
  out.uuid = reader.text();
  out.alert_id = reader.text();
  out.alert_evaluation_id = reader.text();
  out.state = reader.text();
  out.created_at = reader.real();
  out.warning_trigger_count = reader.big_int();
  out.critical_trigger_count = reader.big_int();
  out.warning_group_count = reader.big_int();
  out.critical_group_count = reader.big_int();
  return out;
}

template <store::StoreRecord R>
std::vector<R> delivery_rows(SQLite::Database& conn, const std::string& sql,
                             std::int64_t notification_id) {
  CachedStatement query(conn, sql);
  zv::service::bind_values(*query, notification_id);
  std::vector<R> rows;
  while (query->executeStep()) {
    rows.push_back(store::read_row<R>(*query));
  }
  return rows;
}

zv::Result<GetNotificationResp> read_notification_with_deliveries(
    SQLite::Database& conn, const zv::client::OmbrexScope& scope, std::string_view uuid) {
  CachedStatement query(conn, kByUuid);
  zv::service::bind_values(*query, scope.get_project(), scope.get_universe(), uuid);
  if (!query->executeStep()) {
    return zv::fail(alert_errors::NotFoundError{"notification"});
  }
  GetNotificationResp out;
  out.notification = read_notification(*query);
  out.pending_notification_targets =
      delivery_rows<store::PendingNotificationTarget>(conn, kPendingRows, out.notification.id);
  out.completed_notification_targets =
      delivery_rows<store::CompletedNotificationTarget>(conn, kCompletedRows, out.notification.id);
  return out;
}

}  // namespace

std::expected<ListQparams, httpd::Rejection> ListQparams::from_request(
    httpd::RequestContext& context) {
  return ListQparams{ZV_TRY(HistoryListQparams::from_request(context, "start_time", "end_time"))};
}

nlohmann::ordered_json to_json(const NotificationListResp& notification) {
  auto out = nlohmann::ordered_json::object();
  out["uuid"] = notification.uuid;
  out["alert_id"] = notification.alert_id;
  out["alert_evaluation_id"] = notification.alert_evaluation_id;
  out["state"] = notification.state;
  out["created_at"] = notification.created_at;
  out["warning_trigger_count"] = notification.warning_trigger_count;
  out["critical_trigger_count"] = notification.critical_trigger_count;
  out["warning_group_count"] = notification.warning_group_count;
  out["critical_group_count"] = notification.critical_group_count;
  return out;
}

nlohmann::ordered_json to_json(const GetNotificationResp& notification) {
  auto out = to_json(notification.notification);
  auto& pending = out["pending_notification_targets"] = nlohmann::ordered_json::array();
  for (const auto& row : notification.pending_notification_targets) {
    pending.push_back(record_json(row, {"notification_id", "scheduling_scale_factor"}));
  }
  auto& completed = out["completed_notification_targets"] = nlohmann::ordered_json::array();
  for (const auto& row : notification.completed_notification_targets) {
    completed.push_back(record_json(row, {"notification_id"}));
  }
  return out;
}

zv::Result<httpd::ListResponse<NotificationListResp>> list_blocking(
    const zv::service::Database& database, const ListQparams& params,
    const zv::service::SessionProjectRequest& request) {
  // Newest first: without a token the page starts below the largest time.
  const HistoryPageToken first{std::numeric_limits<double>::max(), 0};
  const HistoryWindow window =
      ZV_TRY(parse_history_window(params, "start_time", "end_time", first));
  auto conn = ZV_TRY(database.get_sqlite_conn());
  auto rows = ZV_TRY(zv::service::with_transaction(
      *conn, TransactionBehavior::Deferred, [&](SQLite::Database& tx) {
        return read_history_page(tx, params.alert_id ? kListPageOfAlert : kListPage, request.scope,
                                 window, params.alert_id, read_notification);
      }));
  return keyset_page(std::move(rows), [](const NotificationListResp& notification) {
    return history_page_key({notification.created_at, notification.id});
  });
}

zv::Result<GetNotificationResp> get_blocking(const zv::service::Database& database,
                                             std::string_view uuid,
                                             const zv::service::SessionProjectRequest& request) {
  auto conn = ZV_TRY(database.get_sqlite_conn());
  // One snapshot: the delivery rows move from pending to completed while the engine runs.
  return zv::service::with_transaction(
      *conn, TransactionBehavior::Deferred, [&](SQLite::Database& tx) {
        return read_notification_with_deliveries(tx, request.scope, uuid);
      });
}

}  // namespace zanvil::alerts::api::notifications_endpoints
