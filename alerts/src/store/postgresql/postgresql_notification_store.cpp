#include "alerts/src/store/postgresql/postgresql_notification_store.hpp"

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "alerts/src/store/notification.hpp"
#include "alerts/src/store/pending_notification_target.hpp"
#include "alerts/src/store/postgresql/pg_delivery_rows.hpp"
#include "alerts/src/store/postgresql/pg_delivery_schedule.hpp"
#include "alerts/src/store/postgresql/pg_due_time_sql.hpp"
#include "alerts/src/store/postgresql/pg_rows.hpp"
#include "alerts/src/store/postgresql/pg_snapshot.hpp"
#include "service/src/database/postgresql/pg_transaction.hpp"
#include "utils/src/uuid.hpp"

namespace zanvil::alerts::store::postgresql {
namespace {

using zv::service::postgresql::in_pg_transaction;
using Row = ScheduledPendingNotificationTarget;

// Locked until the transaction ends: two notifications of one alert created at once check the
// interval one after the other, each seeing what the other wrote.
const std::string kLockAlert = "SELECT firing FROM alerts WHERE id = $1 FOR UPDATE";
const std::string kIsFiring = "SELECT firing FROM alerts WHERE id = $1";
const std::string kSetFiring = "UPDATE alerts SET firing = $1 WHERE id = $2";
// Only trigger notifications are asked for: a recovery neither waits for the interval nor
// restarts it.
const std::string kLastNotifiedAt =
    "SELECT notifications.created_at FROM notifications "
    "INNER JOIN alert_evaluations ON notifications.alert_evaluation_id = alert_evaluations.uuid "
    "WHERE alert_evaluations.alert_id = $1 AND notifications.kind = $2 "
    "ORDER BY notifications.created_at DESC LIMIT 1";
const std::string kAlertTargetIds = "SELECT target_id FROM alert_targets WHERE alert_id = $1";
const std::string kRecoveryTargetIds =
    "SELECT alert_targets.target_id FROM alert_targets "
    "INNER JOIN targets ON targets.id = alert_targets.target_id "
    "WHERE alert_targets.alert_id = $1 AND targets.notify_on_recovery";
// The notification with a new uuid and its evaluation's project, so that history reads find it
// by project; its id for the delivery rows.
const std::string kInsertNotification =
    pg_insert_with_project_sql<NewNotification>(
        "(SELECT alert_evaluations.project_id FROM alert_evaluations WHERE "
        "alert_evaluations.uuid = $2)") +
    " RETURNING id";
// New rows of a notification: the universe of their target (for the scheduler's index) and
// their eligible time.
const std::string kPlaceNewRows =
    "UPDATE pending_notification_targets SET universe_id = (SELECT projects.universe_id FROM "
    "targets INNER JOIN projects ON projects.id = targets.project_id WHERE targets.id = "
    "pending_notification_targets.target_id), next_eligible_at = " +
    pg_eligible_time_sql({}) + " WHERE notification_id = $1";

// The eligible time follows the new factor.
const std::string kRescale =
    "UPDATE pending_notification_targets SET scheduling_scale_factor = $1, next_eligible_at = " +
    pg_eligible_time_sql({.scale_factor = "$1::double precision"}) +
    " WHERE target_id = $2 AND notification_id = $3";
// NOT EXISTS is an anti-join on the delivery rows' key, whatever their number.
const std::string kPromote =
    "UPDATE notifications SET state = 'complete' WHERE state != 'complete' AND NOT EXISTS "
    "(SELECT 1 FROM pending_notification_targets WHERE "
    "pending_notification_targets.notification_id = notifications.id)";

// Whether the alert is firing; a missing alert is not. `sql` reads its firing column.
zv::Result<bool> is_firing(PgConnection& conn, const std::string& sql, std::string_view alert_id) {
  const PgResult found = ZV_TRY(conn.execute(sql, PgParams().text(alert_id)));
  if (found.rows() == 0) {
    return false;
  }
  return found.boolean(0, 0);
}

// The creation time of the alert's latest trigger notification, whatever its state; 0.0 when
// the alert was never notified.
zv::Result<double> last_notified_at(PgConnection& conn, std::string_view alert_id) {
  const PgResult found = ZV_TRY(
      conn.execute(kLastNotifiedAt, PgParams().text(alert_id).text(NotificationKind::kTrigger)));
  if (found.rows() == 0) {
    return 0.0;
  }
  return found.real(0, 0);
}

zv::Result<std::vector<std::string>> target_ids(PgConnection& conn, const std::string& sql,
                                                std::string_view alert_id) {
  const PgResult found = ZV_TRY(conn.execute(sql, PgParams().text(alert_id)));
  std::vector<std::string> ids;
  for (int row = 0; row < found.rows(); ++row) {
    ids.emplace_back(found.text(row, 0));
  }
  return ids;
}

// The notification "pending" with one delivery row per target, placed for the scheduler
// (inside the caller's transaction).
zv::Result<void> insert_with_pending_rows(PgConnection& conn, const NewNotification& notification,
                                          const std::vector<std::string>& targets) {
  PgParams params;
  params.text(zv::utils::uuid::uuid_string()).text(notification.alert_evaluation_id);
  const PgResult inserted =
      ZV_TRY(conn.execute(kInsertNotification, bind_record(params, notification)));
  const std::int64_t id = ZV_TRY(inserted.integer(0, 0));
  for (const std::string& target : targets) {
    ZV_TRY(insert(conn, PendingNotificationTarget::never_tried(id, target)));
  }
  ZV_TRY(conn.execute(kPlaceNewRows, PgParams().integer(id)));
  return {};
}

// The notification of `kind` for the request's evaluation, "pending", with one delivery row
// per target that `targets_sql` selects for the alert, and the alert's firing state after it
// (inside the caller's transaction).
template <class Request>
zv::Result<void> notify(PgConnection& conn, const Request& request, std::string_view kind,
                        const std::string& targets_sql, bool firing) {
  const std::vector<std::string> targets = ZV_TRY(target_ids(conn, targets_sql, request.alert_id));
  ZV_TRY(insert_with_pending_rows(conn, pending_notification(request, kind), targets));
  ZV_TRY(conn.execute(kSetFiring, PgParams().boolean(firing).text(request.alert_id)));
  return {};
}

// With the alert locked: the interval check, then the notification and its rows, and the alert
// fires.
zv::Result<bool> create_unless_too_soon(PgConnection& conn, const NotificationRequest& request) {
  ZV_TRY(conn.execute(kLockAlert, PgParams().text(request.alert_id)));
  const double last = ZV_TRY(last_notified_at(conn, request.alert_id));
  if (last + request.min_notification_interval > request.created_at) {
    return false;
  }
  ZV_TRY(notify(conn, request, NotificationKind::kTrigger, kAlertTargetIds, true));
  return true;
}

// With the alert locked: nothing unless it is firing; then the recovery notification with the
// rows of the targets that opted in, and the alert stops firing.
zv::Result<bool> recover_if_firing(PgConnection& conn, const RecoveryRequest& request) {
  if (!ZV_TRY(is_firing(conn, kLockAlert, request.alert_id))) {
    return false;
  }
  ZV_TRY(notify(conn, request, NotificationKind::kRecovery, kRecoveryTargetIds, false));
  return true;
}

}  // namespace

zv::Result<bool> PostgresqlNotificationStore::create_notification(
    const NotificationRequest& request) const {
  return in_pg_transaction(
      *pool_, [&](PgConnection& conn) { return create_unless_too_soon(conn, request); });
}

zv::Result<bool> PostgresqlNotificationStore::create_recovery_notification(
    const RecoveryRequest& request) const {
  // Most quiet evaluations are of alerts that are not firing: a plain read tells them apart
  // without locking the alert's row (which writes to it). Only the alert's own evaluation makes
  // it fire, and never two of them at once, so a "no" here stays true; a "yes" is read again
  // under the lock.
  {
    auto conn = ZV_TRY(pool_->get());
    if (!ZV_TRY(is_firing(*conn, kIsFiring, request.alert_id))) {
      return false;
    }
  }
  return in_pg_transaction(*pool_,
                           [&](PgConnection& conn) { return recover_if_firing(conn, request); });
}

zv::Result<std::vector<EligibleDelivery>>
PostgresqlNotificationStore::eligible_deliveries_one_per_universe(
    double time, const DeliveryBackoff& backoff,
    const ScheduledPendingNotificationTargetSet& excluded,
    const DeliveryResumePoints& resume) const {
  // One snapshot, as SQLite's read transaction gives: rows written without their eligible time,
  // or a fill that forgets the back-off, between the check and the probes would otherwise
  // leave eligible rows out of the probes' answers. A read-only snapshot never fails to
  // serialize.
  return in_pg_snapshot(*pool_, [&](PgConnection& conn) {
    return pick_eligible_deliveries(conn, time, backoff, excluded, resume);
  });
}

zv::Result<std::int64_t> PostgresqlNotificationStore::fill_eligible_times(
    const DeliveryBackoff& backoff, const FillProgress& progress) const {
  auto conn = ZV_TRY(pool_->get());
  return postgresql::fill_eligible_times(*conn, backoff, progress);
}

zv::Result<void> PostgresqlNotificationStore::rescale_backoff(const Row& row,
                                                              double scale_factor) const {
  auto conn = ZV_TRY(pool_->get());
  ZV_TRY(conn->execute(
      kRescale, PgParams().real(scale_factor).text(row.target_id).integer(row.notification_id)));
  return {};
}

zv::Result<DeliveryContext> PostgresqlNotificationStore::delivery_context(const Row& row) const {
  // One snapshot: the four reads agree even while the target or the alert is deleted.
  return in_pg_snapshot(*pool_,
                        [&](PgConnection& conn) { return read_delivery_context(conn, row); });
}

zv::Result<void> PostgresqlNotificationStore::count_transient_failure(
    const Row& row, std::string_view message) const {
  auto conn = ZV_TRY(pool_->get());
  return count_transient(*conn, row, message);
}

zv::Result<std::int64_t> PostgresqlNotificationStore::count_permanent_failure(
    const Row& row, std::string_view message, double now) const {
  auto conn = ZV_TRY(pool_->get());
  return count_permanent(*conn, row, message, now);
}

zv::Result<void> PostgresqlNotificationStore::complete_delivery(
    const Row& row, const std::optional<std::string>& error_message, double now) const {
  return in_pg_transaction(
      *pool_, [&](PgConnection& conn) { return move_to_completed(conn, row, error_message, now); });
}

zv::Result<void> PostgresqlNotificationStore::promote_notifications() const {
  auto conn = ZV_TRY(pool_->get());
  ZV_TRY(conn->execute(kPromote));
  return {};
}

}  // namespace zanvil::alerts::store::postgresql
