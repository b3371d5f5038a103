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

const std::string kLastNotifiedAt(kLastNotifiedAtStatement);
const std::string kAlertTargetIds = "SELECT target_id FROM alert_targets WHERE alert_id = ?";
const std::string kRecoveryTargetIds =
    "SELECT alert_targets.target_id FROM alert_targets "
    "INNER JOIN targets ON targets.id = alert_targets.target_id "
    "WHERE alert_targets.alert_id = ? AND targets.notify_on_recovery";
const std::string kNotificationId = "SELECT id FROM notifications WHERE uuid = ?";
const std::string kIsFiring = "SELECT firing FROM alerts WHERE id = ?";
const std::string kSetFiring = "UPDATE alerts SET firing = ? WHERE id = ?";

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

// The ids of the targets `sql` selects for the alert. Throws like the statement does.
std::vector<std::string> target_ids(SQLite::Database& conn, const std::string& sql,
                                    std::string_view alert_id) {
  zv::service::CachedStatement select(conn, sql);
  zv::service::bind_values(*select, alert_id);
  std::vector<std::string> ids;
  while (select->executeStep()) {
    ids.push_back(select->getColumn(0).getString());
  }
  return ids;
}

// Whether the alert is firing; a missing alert is not. Throws like the statement does.
bool is_firing(SQLite::Database& conn, std::string_view alert_id) {
  zv::service::CachedStatement select(conn, kIsFiring);
  zv::service::bind_values(*select, alert_id);
  return select->executeStep() && select->getColumn(0).getInt() != 0;
}

void set_firing(SQLite::Database& conn, std::string_view alert_id, bool firing) {
  zv::service::CachedStatement update(conn, kSetFiring);
  zv::service::bind_values(*update, firing, alert_id);
  update->exec();
}

zv::Result<std::int64_t> notification_id(SQLite::Database& conn, const std::string& uuid) {
  zv::service::CachedStatement select(conn, kNotificationId);
  zv::service::bind_values(*select, uuid);
  if (!select->executeStep()) {
    return zv::fail(zv::service::RecordNotFound{});
  }
  return select->getColumn(0).getInt64();
}

zv::Result<void> insert_pending_rows(SQLite::Database& conn, std::int64_t notification,
                                     const std::vector<std::string>& target_ids) {
  return zv::service::with_savepoint(conn, [&](SQLite::Database& db) -> zv::Result<void> {
    for (const std::string& target : target_ids) {
      ZV_TRY(insert(db, PendingNotificationTarget::never_tried(notification, target)));
    }
    zv::service::CachedStatement place(db, kPlaceNewRows);
    zv::service::bind_values(*place, notification);
    place->exec();
    return {};
  });
}

// The notification "pending" with one delivery row per target, all or none (inside the
// caller's write transaction).
zv::Result<void> insert_with_pending_rows(SQLite::Database& conn,
                                          const NewNotification& notification,
                                          const std::vector<std::string>& target_ids) {
  const std::string uuid = ZV_TRY(create_notification(conn, notification));
  const std::int64_t id = ZV_TRY(notification_id(conn, uuid));
  return insert_pending_rows(conn, id, target_ids);
}

// The notification of `kind` for the request's evaluation, "pending", with one delivery row
// per target that `targets_sql` selects for the alert, and the alert's firing state after it
// (inside the caller's write transaction). Throws like the statements do.
template <class Request>
zv::Result<void> notify(SQLite::Database& conn, const Request& request, std::string_view kind,
                        const std::string& targets_sql, bool firing) {
  const std::vector<std::string> targets = target_ids(conn, targets_sql, request.alert_id);
  ZV_TRY(insert_with_pending_rows(conn, pending_notification(request, kind), targets));
  set_firing(conn, request.alert_id, firing);
  return {};
}

// Inside the write transaction: the interval check, then the notification and its rows, and
// the alert fires. Throws like the statements do.
zv::Result<bool> create_unless_too_soon(SQLite::Database& conn,
                                        const NotificationRequest& request) {
  const double last = ZV_TRY(alert_last_notified_at(conn, request.alert_id));
  if (last + request.min_notification_interval > request.created_at) {
    return false;
  }
  ZV_TRY(notify(conn, request, NotificationKind::kTrigger, kAlertTargetIds, true));
  return true;
}

// Inside the write transaction: nothing unless the alert is firing; then the recovery
// notification with the rows of the targets that opted in, and the alert stops firing. Throws
// like the statements do.
zv::Result<bool> recover_if_firing(SQLite::Database& conn, const RecoveryRequest& request) {
  if (!is_firing(conn, request.alert_id)) {
    return false;
  }
  ZV_TRY(notify(conn, request, NotificationKind::kRecovery, kRecoveryTargetIds, false));
  return true;
}

}  // namespace

zv::Result<double> alert_last_notified_at(SQLite::Database& conn, std::string_view alert_id) {
  return zv::service::catch_sqlite([&]() -> zv::Result<double> {
    zv::service::CachedStatement select(conn, kLastNotifiedAt);
    zv::service::bind_values(*select, alert_id, NotificationKind::kTrigger);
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

zv::Result<bool> SqliteNotificationStore::create_recovery_notification(
    const RecoveryRequest& request) const {
  // Most quiet evaluations are of alerts that are not firing: a read tells them apart without
  // queueing for the write lock. Only the alert's own evaluation makes it fire, and never two
  // of them at once, so a "no" here stays true; a "yes" is read again under the lock.
  const bool firing = ZV_TRY(alert_is_firing(request.alert_id));
  if (!firing) {
    return false;
  }
  auto conn = ZV_TRY(pool_->get_writer_conn());
  return zv::service::with_transaction(
      *conn, zv::service::TransactionBehavior::Immediate,
      [&](SQLite::Database& db) { return recover_if_firing(db, request); });
}

zv::Result<bool> SqliteNotificationStore::alert_is_firing(std::string_view alert_id) const {
  auto conn = ZV_TRY(pool_->get_sqlite_conn());
  return zv::service::catch_sqlite([&] { return is_firing(*conn, alert_id); });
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
