#include "alerts/src/store/sqlite/sqlite_notification_store.hpp"

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "alerts/src/store/notification.hpp"
#include "alerts/src/store/pending_notification_target.hpp"
#include "alerts/src/store/sqlite/delivery_rows.hpp"
#include "alerts/src/store/sqlite/delivery_schedule.hpp"
#include "alerts/src/store/sqlite/due_time_sql.hpp"
#include "alerts/src/store/sqlite/record_operations.hpp"
#include "alerts/src/store/sqlite/sqlite_rows.hpp"
#include "service/src/database/bind_values.hpp"
#include "service/src/database/cached_statement.hpp"
#include "service/src/database/database_errors.hpp"
#include "service/src/database/savepoint.hpp"
#include "service/src/database/transaction.hpp"

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>

namespace zanvil::alerts::store::sqlite {
namespace {

using Row = ScheduledPendingNotificationTarget;

const std::string kLastNotifiedAt =
    "SELECT notifications.created_at FROM notifications "
    "INNER JOIN alert_evaluations ON notifications.alert_evaluation_id = alert_evaluations.uuid "
    "WHERE alert_evaluations.alert_id = ? ORDER BY notifications.created_at DESC LIMIT 1";
const std::string kAlertTargetIds = "SELECT target_id FROM alert_targets WHERE alert_id = ?";
const std::string kNotificationId = "SELECT id FROM notifications WHERE uuid = ?";

// The eligible time follows the new factor.
const std::string kRescale =
    "UPDATE pending_notification_targets SET scheduling_scale_factor = ?1, next_eligible_at = " +
    eligible_time_sql(with_recorded_backoff({.scale_factor = "?1"})) +
    " WHERE target_id = ?2 AND notification_id = ?3";
// New rows of a notification: the universe of their target (for the scheduler's index) and
// their eligible time.
const std::string kPlaceNewRows =
    "UPDATE pending_notification_targets SET universe_id = (SELECT projects.universe_id FROM "
    "targets INNER JOIN projects ON projects.id = targets.project_id WHERE targets.id = "
    "pending_notification_targets.target_id), next_eligible_at = " +
    eligible_time_sql(with_recorded_backoff()) + " WHERE notification_id = ?";

// Provisioning.

std::vector<std::string> alert_target_ids(SQLite::Database& conn, std::string_view alert_id) {
  zv::service::CachedStatement select(conn, kAlertTargetIds);
  zv::service::bind_values(*select, alert_id);
  std::vector<std::string> ids;
  while (select->executeStep()) {
    ids.push_back(select->getColumn(0).getString());
  }
  return ids;
}

zv::Result<std::int64_t> notification_id(SQLite::Database& conn, const std::string& uuid) {
  zv::service::CachedStatement select(conn, kNotificationId);
  zv::service::bind_values(*select, uuid);
  if (!select->executeStep()) {
    return zv::fail(zv::service::RecordNotFound{});
  }
  return select->getColumn(0).getInt64();
}

// A fresh delivery row: never tried, so the scheduler picks it at its next pass.
PendingNotificationTarget new_pending_row(std::int64_t notification, std::string target) {
  return PendingNotificationTarget{.notification_id = notification,
                                   .target_id = std::move(target),
                                   .permanent_error_count = 0,
                                   .transient_error_count = 0,
                                   .last_tried_at = 0.0,
                                   .last_error_message = std::nullopt,
                                   .scheduling_scale_factor = 1.0};
}

zv::Result<void> insert_pending_rows(SQLite::Database& conn, std::int64_t notification,
                                     const std::vector<std::string>& target_ids) {
  return zv::service::with_savepoint(conn, [&](SQLite::Database& db) -> zv::Result<void> {
    for (const std::string& target : target_ids) {
      ZV_TRY(insert(db, new_pending_row(notification, target)));
    }
    zv::service::CachedStatement place(db, kPlaceNewRows);
    zv::service::bind_values(*place, notification);
    place->exec();
    return {};
  });
}

// Inside the write transaction: the interval check, then the notification and its rows.
zv::Result<bool> create_unless_too_soon(SQLite::Database& conn,
                                        const NotificationRequest& request) {
  const double last = ZV_TRY(alert_last_notified_at(conn, request.alert_id));
  if (last + request.min_notification_interval > request.created_at) {
    return false;
  }
  const std::vector<std::string> target_ids = alert_target_ids(conn, request.alert_id);
  const NewNotification notification{
      .alert_evaluation_id = std::string(request.evaluation_id),
      .materialized_alert = request.materialized_alert,
      .state = std::string(Notification::kPending),
      .created_at = request.created_at,
  };
  const std::string uuid = ZV_TRY(create_notification(conn, notification));
  const std::int64_t id = ZV_TRY(notification_id(conn, uuid));
  ZV_TRY(insert_pending_rows(conn, id, target_ids));
  return true;
}

}  // namespace

zv::Result<double> alert_last_notified_at(SQLite::Database& conn, std::string_view alert_id) {
  return zv::service::catch_sqlite([&]() -> zv::Result<double> {
    zv::service::CachedStatement select(conn, kLastNotifiedAt);
    zv::service::bind_values(*select, alert_id);
    return select->executeStep() ? select->getColumn(0).getDouble() : 0.0;
  });
}

zv::Result<bool> SqliteNotificationStore::create_notification(
    const NotificationRequest& request) const {
  auto conn = ZV_TRY(pool_->get_writer_conn());
  return zv::service::with_transaction(
      *conn, zv::service::TransactionBehavior::Immediate,
      [&](SQLite::Database& db) { return create_unless_too_soon(db, request); });
}

zv::Result<std::vector<EligibleDelivery>>
SqliteNotificationStore::eligible_deliveries_one_per_universe(
    double time, const DeliveryBackoff& backoff,
    const ScheduledPendingNotificationTargetSet& excluded,
    const DeliveryResumePoints& resume) const {
  auto conn = ZV_TRY(pool_->get_sqlite_conn());
  return pick_eligible_deliveries(*conn, time, backoff, excluded, resume);
}

zv::Result<std::vector<EligibleDelivery>> SqliteNotificationStore::deliveries_by_condition(
    double time, const DeliveryBackoff& backoff,
    const ScheduledPendingNotificationTargetSet& excluded) const {
  auto conn = ZV_TRY(pool_->get_sqlite_conn());
  return pick_deliveries_by_condition(*conn, time, backoff, excluded);
}

zv::Result<std::int64_t> SqliteNotificationStore::fill_eligible_times(
    const DeliveryBackoff& backoff, const FillProgress& progress) const {
  auto conn = ZV_TRY(pool_->get_writer_conn());
  return sqlite::fill_eligible_times(*conn, backoff, progress);
}

zv::Result<void> SqliteNotificationStore::rescale_backoff(const Row& row,
                                                          double scale_factor) const {
  auto conn = ZV_TRY(pool_->get_writer_conn());
  return zv::service::catch_sqlite([&] {
    zv::service::CachedStatement update(*conn, kRescale);
    zv::service::bind_values(*update, scale_factor, row.target_id, row.notification_id);
    update->exec();
  });
}

zv::Result<DeliveryContext> SqliteNotificationStore::delivery_context(const Row& row) const {
  auto conn = ZV_TRY(pool_->get_sqlite_conn());
  return read_delivery_context(*conn, row);
}

zv::Result<void> SqliteNotificationStore::count_transient_failure(const Row& row,
                                                                  std::string_view message) const {
  auto conn = ZV_TRY(pool_->get_writer_conn());
  return count_transient(*conn, row, message);
}

zv::Result<std::int64_t> SqliteNotificationStore::count_permanent_failure(const Row& row,
                                                                          std::string_view message,
                                                                          double now) const {
  auto conn = ZV_TRY(pool_->get_writer_conn());
  return count_permanent(*conn, row, message, now);
}

zv::Result<void> SqliteNotificationStore::complete_delivery(
    const Row& row, const std::optional<std::string>& error_message, double now) const {
  auto conn = ZV_TRY(pool_->get_writer_conn());
  return move_to_completed(*conn, row, error_message, now);
}

zv::Result<void> SqliteNotificationStore::promote_notifications() const {
  auto conn = ZV_TRY(pool_->get_writer_conn());
  static const std::string sql(kPromoteStatement);
  return zv::service::catch_sqlite([&] {
    zv::service::CachedStatement update(*conn, sql);
    update->exec();
  });
}

}  // namespace zanvil::alerts::store::sqlite
