#include "alerts/src/store/postgresql/postgresql_history_store.hpp"

#include <string>
#include <utility>
#include <vector>

#include "alerts/src/alert_errors.hpp"
#include "alerts/src/store/postgresql/pg_alert_statuses.hpp"
#include "alerts/src/store/postgresql/pg_error_log_sources.hpp"
#include "alerts/src/store/postgresql/pg_evaluation_buckets.hpp"
#include "alerts/src/store/postgresql/pg_project_rows.hpp"
#include "alerts/src/store/postgresql/pg_rows.hpp"
#include "alerts/src/store/postgresql/pg_snapshot.hpp"
#include "service/src/database/database_errors.hpp"

#include <fmt/format.h>

namespace zanvil::alerts::store::postgresql {
namespace {

using zv::service::postgresql::PgPool;

// The pages: $1 the universe's name, $2 the project's, $3 and $4 the window's start and end,
// $5 the key's time, $6 its id, $7 the alert when the page has one, and last the limit.
constexpr int kPagePlaceholders = 6;

// The alert's condition when the page has one, then the order and the limit.
std::string page_end(std::string_view alert_column, bool of_one_alert, std::string_view order) {
  if (!of_one_alert) {
    return fmt::format("ORDER BY {} LIMIT ${}", order, kPagePlaceholders + 1);
  }
  return fmt::format("AND {} = ${} ORDER BY {} LIMIT ${}", alert_column, kPagePlaceholders + 1,
                     order, kPagePlaceholders + 2);
}

// The project's evaluations from the index on (project_id, evaluation_start), or the alert's
// from the one on (alert_id, evaluation_start). The keyset condition reads "start > t, or
// start = t and id > i" in a form whose first part is a range on evaluation_start, so that
// the index serves it and the order.
std::string evaluation_page_sql(bool of_one_alert) {
  return fmt::format(
      "SELECT {} FROM alert_evaluations WHERE alert_evaluations.project_id = {} "
      "AND alert_evaluations.evaluation_end > $3 AND alert_evaluations.evaluation_start < $4 "
      "AND alert_evaluations.evaluation_start >= $5 "
      "AND (alert_evaluations.evaluation_start > $5 OR alert_evaluations.id > $6) {}",
      column_list<AlertEvaluation>("alert_evaluations"), kScopeProject,
      page_end("alert_evaluations.alert_id", of_one_alert,
               "alert_evaluations.evaluation_start ASC, alert_evaluations.id ASC"));
}

const std::string kEvaluationPage = evaluation_page_sql(false);
const std::string kEvaluationPageOfAlert = evaluation_page_sql(true);
const std::string kEvaluationByUuid = fmt::format(
    "SELECT {} FROM alert_evaluations WHERE alert_evaluations.project_id = {} AND "
    "alert_evaluations.uuid = $3",
    column_list<AlertEvaluation>("alert_evaluations"), kScopeProject);

// A notification with its evaluation's alert and counts, of the scope's project.
const std::string kScopedNotifications = fmt::format(
    "SELECT notifications.id, notifications.uuid, alert_evaluations.alert_id, "
    "alert_evaluations.uuid, notifications.state, notifications.created_at, "
    "alert_evaluations.warning_trigger_count, alert_evaluations.critical_trigger_count, "
    "alert_evaluations.warning_group_count, alert_evaluations.critical_group_count, "
    "notifications.kind FROM notifications INNER JOIN alert_evaluations "
    "ON alert_evaluations.uuid = notifications.alert_evaluation_id "
    "WHERE notifications.project_id = {} ",
    kScopeProject);

// The project's notifications newest first from the index on (project_id, created_at). The
// keyset condition "created < t, or created = t and id < i" has its first part as a range,
// so that the index serves it and the order.
std::string notification_page_sql(bool of_one_alert) {
  return kScopedNotifications +
         "AND notifications.created_at >= $3 AND notifications.created_at < $4 "
         "AND notifications.created_at <= $5 "
         "AND (notifications.created_at < $5 OR notifications.id < $6) " +
         page_end("alert_evaluations.alert_id", of_one_alert,
                  "notifications.created_at DESC, notifications.id DESC");
}

const std::string kNotificationPage = notification_page_sql(false);
const std::string kNotificationPageOfAlert = notification_page_sql(true);
const std::string kNotificationByUuid = kScopedNotifications + "AND notifications.uuid = $3";
const std::string kPendingRows =
    select_sql<PendingNotificationTarget>() + " WHERE notification_id = $1 ORDER BY target_id";
const std::string kCompletedRows =
    select_sql<CompletedNotificationTarget>() + " WHERE notification_id = $1 ORDER BY target_id";

// The rows of one page, each read with `read_row(result, row)`. One statement sees one
// snapshot by itself, so the page needs no transaction.
template <class ReadRow>
zv::Result<std::vector<RowItem<ReadRow>>> read_history_page(PgPool& pool, const std::string& sql,
                                                            const zv::client::OmbrexScope& scope,
                                                            const HistoryPageQuery& page,
                                                            ReadRow read_row) {
  auto conn = ZV_TRY(pool.get());
  PgParams params = scope_params(scope);
  params.real(page.start).real(page.end).real(page.after_time).integer(page.after_id);
  if (page.alert_id) {
    params.text(*page.alert_id);
  }
  params.integer(page.limit);
  const PgResult rows = ZV_TRY(conn->execute(sql, params));
  return read_rows(rows, read_row);
}

zv::Result<AlertEvaluation> read_evaluation(const PgResult& rows, int row) {
  return read_record<AlertEvaluation>(rows, row);
}

zv::Result<NotificationListItem> read_notification(const PgResult& rows, int row) {
  NotificationListItem out;
  out.id = ZV_TRY(rows.integer(row, 0));
  out.uuid = rows.text(row, 1);
  out.alert_id = rows.text(row, 2);
  out.alert_evaluation_id = rows.text(row, 3);
  out.state = rows.text(row, 4);
  out.created_at = ZV_TRY(rows.real(row, 5));
  out.warning_trigger_count = ZV_TRY(rows.integer(row, 6));
  out.critical_trigger_count = ZV_TRY(rows.integer(row, 7));
  out.warning_group_count = ZV_TRY(rows.integer(row, 8));
  out.critical_group_count = ZV_TRY(rows.integer(row, 9));
  out.kind = rows.text(row, 10);
  return out;
}

template <StoreRecord R>
zv::Result<std::vector<R>> delivery_rows(PgConnection& conn, const std::string& sql,
                                         std::int64_t notification_id) {
  const PgResult rows = ZV_TRY(conn.execute(sql, PgParams().integer(notification_id)));
  return read_rows(rows,
                   [](const PgResult& result, int row) { return read_record<R>(result, row); });
}

zv::Result<NotificationWithDeliveries> read_notification_with_deliveries(
    PgConnection& conn, const zv::client::OmbrexScope& scope, std::string_view uuid) {
  const PgResult found = ZV_TRY(conn.execute(kNotificationByUuid, scope_params(scope).text(uuid)));
  if (found.rows() == 0) {
    return zv::fail(alert_errors::NotFoundError{"notification"});
  }
  NotificationWithDeliveries out;
  out.notification = ZV_TRY(read_notification(found, 0));
  out.pending_notification_targets =
      ZV_TRY(delivery_rows<PendingNotificationTarget>(conn, kPendingRows, out.notification.id));
  out.completed_notification_targets =
      ZV_TRY(delivery_rows<CompletedNotificationTarget>(conn, kCompletedRows, out.notification.id));
  return out;
}

}  // namespace

zv::Result<std::vector<AlertEvaluation>> PostgresqlHistoryStore::list_evaluations(
    const zv::client::OmbrexScope& scope, const HistoryPageQuery& page) const {
  return read_history_page(*pool_, page.alert_id ? kEvaluationPageOfAlert : kEvaluationPage, scope,
                           page, read_evaluation);
}

zv::Result<AlertEvaluation> PostgresqlHistoryStore::evaluation_by_uuid(
    const zv::client::OmbrexScope& scope, std::string_view uuid) const {
  auto conn = ZV_TRY(pool_->get());
  const PgResult found = ZV_TRY(conn->execute(kEvaluationByUuid, scope_params(scope).text(uuid)));
  if (found.rows() == 0) {
    return zv::fail(zv::service::RecordNotFound{});
  }
  return read_evaluation(found, 0);
}

zv::Result<std::vector<NotificationListItem>> PostgresqlHistoryStore::list_notifications(
    const zv::client::OmbrexScope& scope, const HistoryPageQuery& page) const {
  return read_history_page(*pool_, page.alert_id ? kNotificationPageOfAlert : kNotificationPage,
                           scope, page, read_notification);
}

zv::Result<NotificationWithDeliveries> PostgresqlHistoryStore::notification_by_uuid(
    const zv::client::OmbrexScope& scope, std::string_view uuid) const {
  // One snapshot: the delivery rows move from pending to completed while the engine runs.
  return in_pg_snapshot(*pool_, [&](PgConnection& conn) {
    return read_notification_with_deliveries(conn, scope, uuid);
  });
}

zv::Result<std::vector<ErrorLogEntry>> PostgresqlHistoryStore::error_log(
    const zv::client::OmbrexScope& scope, const ErrorLogFilter& filter) const {
  // One snapshot for the three reads: a delivery that ends meanwhile moves from the pending
  // table to the completed one, and would otherwise be missed or listed twice.
  return in_pg_snapshot(*pool_,
                        [&](PgConnection& conn) { return read_error_log(conn, scope, filter); });
}

zv::Result<std::vector<std::optional<AlertEvaluation>>>
PostgresqlHistoryStore::most_important_evaluation_per_bucket(
    const zv::client::OmbrexScope& scope, const std::string& alert_id,
    std::span<const TimeBucket> buckets) const {
  if (buckets.empty()) {
    return std::vector<std::optional<AlertEvaluation>>();
  }
  auto conn = ZV_TRY(pool_->get());
  return most_important_evaluations(*conn, scope, alert_id, buckets);
}

zv::Result<std::vector<AlertStatus>> PostgresqlHistoryStore::alert_statuses(
    const zv::client::OmbrexScope& scope, std::string_view after_id, std::uint32_t limit,
    std::span<const TimeBucket> buckets) const {
  return in_pg_snapshot(*pool_, [&](PgConnection& conn) {
    return read_alert_statuses(conn, scope, after_id, limit, buckets);
  });
}

}  // namespace zanvil::alerts::store::postgresql
