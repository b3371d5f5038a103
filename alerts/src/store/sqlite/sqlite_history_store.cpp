#include "alerts/src/store/sqlite/sqlite_history_store.hpp"

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "alerts/src/alert_errors.hpp"
#include "alerts/src/store/sqlite/alert_statuses.hpp"
#include "alerts/src/store/sqlite/error_log_sources.hpp"
#include "alerts/src/store/sqlite/evaluation_buckets.hpp"
#include "alerts/src/store/sqlite/sqlite_rows.hpp"
#include "service/src/database/bind_values.hpp"
#include "service/src/database/cached_statement.hpp"
#include "service/src/database/database_errors.hpp"
#include "service/src/database/row_reader.hpp"
#include "service/src/database/transaction.hpp"

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>

namespace zanvil::alerts::store::sqlite {
namespace {

using zv::service::CachedStatement;
using zv::service::TransactionBehavior;

// CROSS JOIN keeps SQLite to this join order: evaluations are read in the order of an index
// (on alert_id and evaluation_start), and the joins only check that each belongs to the
// project. Left to itself, SQLite would gather every evaluation of the project and sort them,
// for every page.
const std::string kScopedEvaluations =
    "SELECT " + column_list<AlertEvaluation>("alert_evaluations") +
    " FROM alert_evaluations CROSS JOIN alerts ON alert_evaluations.alert_id = alerts.id "
    "CROSS JOIN projects ON alerts.project_id = projects.id "
    "CROSS JOIN universes ON universes.id = projects.universe_id "
    "WHERE projects.name = ? AND universes.name = ? ";

// The keyset condition reads "start > t, or start = t and id > i" in a form whose first part
// is a range on evaluation_start, so that an index on it (with the row id it carries) serves
// both the condition and the order.
constexpr std::string_view kEvaluationKeyset =
    "AND alert_evaluations.evaluation_end > ? AND alert_evaluations.evaluation_start < ? "
    "AND alert_evaluations.evaluation_start >= ? "
    "AND (alert_evaluations.evaluation_start > ? OR alert_evaluations.id > ?) ";
constexpr std::string_view kEvaluationOrder =
    "ORDER BY alert_evaluations.evaluation_start ASC, alert_evaluations.id ASC LIMIT ?";

// The scope's project, bound as the project's name, then the universe's.
constexpr std::string_view kScopeProject =
    "(SELECT projects.id FROM projects INNER JOIN universes ON universes.id = "
    "projects.universe_id WHERE projects.name = ? AND universes.name = ?)";

}  // namespace

// A page of the whole project starts from the project's own evaluations: the index on
// (project_id, evaluation_start), which carries the row id, serves the condition and the
// order, so a page costs the same whatever the other projects hold.
const std::string kEvaluationPage =
    "SELECT " + column_list<AlertEvaluation>("alert_evaluations") +
    " FROM alert_evaluations WHERE alert_evaluations.project_id = " + std::string(kScopeProject) +
    " " + std::string(kEvaluationKeyset) + std::string(kEvaluationOrder);
namespace {

const std::string kEvaluationPageOfAlert = kScopedEvaluations + std::string(kEvaluationKeyset) +
                                           "AND alert_evaluations.alert_id = ? " +
                                           std::string(kEvaluationOrder);
const std::string kEvaluationByUuid = kScopedEvaluations + "AND alert_evaluations.uuid = ?";

const std::string kNotificationColumns =
    "SELECT notifications.id, notifications.uuid, alert_evaluations.alert_id, "
    "alert_evaluations.uuid, notifications.state, notifications.created_at, "
    "alert_evaluations.warning_trigger_count, alert_evaluations.critical_trigger_count, "
    "alert_evaluations.warning_group_count, alert_evaluations.critical_group_count, "
    "notifications.kind ";

// One notification by uuid, joined up to its universe to check the scope.
const std::string kScopedNotifications =
    kNotificationColumns +
    "FROM notifications CROSS JOIN alert_evaluations "
    "ON alert_evaluations.uuid = notifications.alert_evaluation_id "
    "CROSS JOIN alerts ON alert_evaluations.alert_id = alerts.id "
    "CROSS JOIN projects ON alerts.project_id = projects.id "
    "CROSS JOIN universes ON universes.id = projects.universe_id "
    "WHERE projects.name = ? AND universes.name = ? ";

// The project's notifications newest first from the index on (project_id, created_at), which
// carries the row id; CROSS JOIN keeps SQLite to that order, each evaluation looked up by its
// uuid. The keyset condition "created < t, or created = t and id < i" has its first part as a
// range, so that the index serves it and the order.
std::string notification_page_sql(bool of_one_alert) {
  return kNotificationColumns +
         "FROM notifications CROSS JOIN alert_evaluations "
         "ON alert_evaluations.uuid = notifications.alert_evaluation_id "
         "WHERE notifications.project_id = " +
         std::string(kScopeProject) + " " +
         "AND notifications.created_at >= ? AND notifications.created_at < ? "
         "AND notifications.created_at <= ? "
         "AND (notifications.created_at < ? OR notifications.id < ?) " +
         (of_one_alert ? "AND alert_evaluations.alert_id = ? " : "") +
         "ORDER BY notifications.created_at DESC, notifications.id DESC LIMIT ?";
}

}  // namespace

const std::string kNotificationPage = notification_page_sql(false);

namespace {

const std::string kNotificationPageOfAlert = notification_page_sql(true);
const std::string kNotificationByUuid = kScopedNotifications + "AND notifications.uuid = ?";
const std::string kPendingRows =
    select_sql<PendingNotificationTarget>() + " WHERE notification_id = ? ORDER BY target_id";
const std::string kCompletedRows =
    select_sql<CompletedNotificationTarget>() + " WHERE notification_id = ? ORDER BY target_id";

// The rows of one page, each read with `read_row(statement)`, in one snapshot. `sql` takes the
// project's and the universe's names, the window's start and end, the key's time twice and
// its id, then the alert id when the page has one (its own statement), and last the limit.
template <class ReadRow>
auto read_history_page(SQLite::Database& conn, const std::string& sql,
                       const zv::client::OmbrexScope& scope, const HistoryPageQuery& page,
                       ReadRow read_row) {
  using Item = std::invoke_result_t<ReadRow&, const SQLite::Statement&>;
  return zv::service::with_transaction(
      conn, TransactionBehavior::Deferred,
      [&](SQLite::Database& tx) -> zv::Result<std::vector<Item>> {
        CachedStatement query(tx, sql);
        zv::service::bind_values(*query, scope.get_project(), scope.get_universe(), page.start,
                                 page.end, page.after_time, page.after_time, page.after_id);
        int next = 8;
        if (page.alert_id) {
          zv::service::bind_value(*query, next++, *page.alert_id);
        }
        zv::service::bind_value(*query, next, page.limit);
        std::vector<Item> rows;
        while (query->executeStep()) {
          rows.push_back(read_row(*query));
        }
        return rows;
      });
}

AlertEvaluation read_evaluation(const SQLite::Statement& row) {
  return read_row<AlertEvaluation>(row);
}

NotificationListItem read_notification(const SQLite::Statement& row) {
  zv::service::RowReader reader(row);
  NotificationListItem out;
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
  out.kind = reader.text();
  return out;
}

template <StoreRecord R>
std::vector<R> delivery_rows(SQLite::Database& conn, const std::string& sql,
                             std::int64_t notification_id) {
  CachedStatement query(conn, sql);
  zv::service::bind_values(*query, notification_id);
  std::vector<R> rows;
  while (query->executeStep()) {
    rows.push_back(read_row<R>(*query));
  }
  return rows;
}

zv::Result<NotificationWithDeliveries> read_notification_with_deliveries(
    SQLite::Database& conn, const zv::client::OmbrexScope& scope, std::string_view uuid) {
  CachedStatement query(conn, kNotificationByUuid);
  zv::service::bind_values(*query, scope.get_project(), scope.get_universe(), uuid);
  if (!query->executeStep()) {
    return zv::fail(alert_errors::NotFoundError{"notification"});
  }
  NotificationWithDeliveries out;
  out.notification = read_notification(*query);
  out.pending_notification_targets =
      delivery_rows<PendingNotificationTarget>(conn, kPendingRows, out.notification.id);
  out.completed_notification_targets =
      delivery_rows<CompletedNotificationTarget>(conn, kCompletedRows, out.notification.id);
  return out;
}

}  // namespace

zv::Result<std::vector<AlertEvaluation>> SqliteHistoryStore::list_evaluations(
    const zv::client::OmbrexScope& scope, const HistoryPageQuery& page) const {
  auto conn = ZV_TRY(pool_->get_sqlite_conn());
  return read_history_page(*conn, page.alert_id ? kEvaluationPageOfAlert : kEvaluationPage, scope,
                           page, read_evaluation);
}

zv::Result<AlertEvaluation> SqliteHistoryStore::evaluation_by_uuid(
    const zv::client::OmbrexScope& scope, std::string_view uuid) const {
  auto conn = ZV_TRY(pool_->get_sqlite_conn());
  auto found = ZV_TRY(zv::service::catch_sqlite([&] {
    CachedStatement query(*conn, kEvaluationByUuid);
    zv::service::bind_values(*query, scope.get_project(), scope.get_universe(), uuid);
    return query->executeStep() ? std::optional(read_evaluation(*query)) : std::nullopt;
  }));
  if (!found) {
    return zv::fail(zv::service::RecordNotFound{});
  }
  return std::move(*found);
}

zv::Result<std::vector<NotificationListItem>> SqliteHistoryStore::list_notifications(
    const zv::client::OmbrexScope& scope, const HistoryPageQuery& page) const {
  auto conn = ZV_TRY(pool_->get_sqlite_conn());
  return read_history_page(*conn, page.alert_id ? kNotificationPageOfAlert : kNotificationPage,
                           scope, page, read_notification);
}

zv::Result<NotificationWithDeliveries> SqliteHistoryStore::notification_by_uuid(
    const zv::client::OmbrexScope& scope, std::string_view uuid) const {
  auto conn = ZV_TRY(pool_->get_sqlite_conn());
  // One snapshot: the delivery rows move from pending to completed while the engine runs.
  return zv::service::with_transaction(
      *conn, TransactionBehavior::Deferred,
      [&](SQLite::Database& tx) { return read_notification_with_deliveries(tx, scope, uuid); });
}

zv::Result<std::vector<ErrorLogEntry>> SqliteHistoryStore::error_log(
    const zv::client::OmbrexScope& scope, const ErrorLogFilter& filter) const {
  auto conn = ZV_TRY(pool_->get_sqlite_conn());
  // One snapshot for the three reads: a delivery that ends meanwhile moves from the pending
  // table to the completed one, and would otherwise be missed or listed twice.
  return zv::service::with_transaction(
      *conn, TransactionBehavior::Deferred,
      [&](SQLite::Database& tx) -> zv::Result<std::vector<ErrorLogEntry>> {
        auto entries = ZV_TRY(get_evaluation_errors(tx, scope, filter));
        auto deliveries = ZV_TRY(get_notification_errors(tx, scope, filter));
        entries.insert(entries.end(), std::make_move_iterator(deliveries.begin()),
                       std::make_move_iterator(deliveries.end()));
        return entries;
      });
}

zv::Result<std::vector<std::optional<AlertEvaluation>>>
SqliteHistoryStore::most_important_evaluation_per_bucket(
    const zv::client::OmbrexScope& scope, const std::string& alert_id,
    std::span<const TimeBucket> buckets) const {
  auto conn = ZV_TRY(pool_->get_sqlite_conn());
  return most_important_evaluations(*conn, scope, alert_id, buckets);
}

zv::Result<std::vector<AlertStatus>> SqliteHistoryStore::alert_statuses(
    const zv::client::OmbrexScope& scope, std::string_view after_id, std::uint32_t limit,
    std::span<const TimeBucket> buckets) const {
  auto conn = ZV_TRY(pool_->get_sqlite_conn());
  return read_alert_statuses(*conn, scope, after_id, limit, buckets);
}

}  // namespace zanvil::alerts::store::sqlite
