#include "alerts/src/engine/notifications/notification_provisioning.hpp"

#include <cstdint>
#include <string>
#include <vector>

#include "alerts/src/definitions/materialized_alert.hpp"
#include "alerts/src/store/notification.hpp"
#include "alerts/src/store/pending_notification_target.hpp"
#include "alerts/src/store/store_record.hpp"
#include "service/src/database/bind_values.hpp"
#include "service/src/database/cached_statement.hpp"
#include "service/src/database/database_errors.hpp"
#include "service/src/database/savepoint.hpp"
#include "service/src/database/transaction.hpp"
#include "utils/src/time_helpers.hpp"

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>

namespace zanvil::alerts {
namespace {

const std::string kLastNotifiedAt =
    "SELECT notifications.created_at FROM notifications "
    "INNER JOIN alert_evaluations ON notifications.alert_evaluation_id = alert_evaluations.uuid "
    "WHERE alert_evaluations.alert_id = ? ORDER BY notifications.created_at DESC LIMIT 1";
const std::string kAlertTargetIds = "SELECT target_id FROM alert_targets WHERE alert_id = ?";
const std::string kNotificationId = "SELECT id FROM notifications WHERE uuid = ?";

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
store::PendingNotificationTarget new_pending_row(std::int64_t notification, std::string target) {
  return store::PendingNotificationTarget{.notification_id = notification,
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
      ZV_TRY(store::insert(db, new_pending_row(notification, target)));
    }
    return {};
  });
}

// Inside the write transaction: the interval check, then the notification and its rows.
zv::Result<ProvisionOutcome> create_unless_too_soon(SQLite::Database& conn,
                                                    const ProvisionNotificationsArgs& args,
                                                    double now) {
  const double last = ZV_TRY(alert_last_notified_at(conn, args.alert_id));
  if (last + args.materialized_alert.configuration.min_notification_interval > now) {
    return ProvisionOutcome::TooSoon;
  }
  const std::vector<std::string> target_ids = alert_target_ids(conn, args.alert_id);
  const store::NewNotification notification{
      .alert_evaluation_id = std::string(args.evaluation_id),
      .materialized_alert = to_json(args.materialized_alert).dump(),
      .state = std::string(store::Notification::kPending),
      .created_at = now,
  };
  const std::string uuid = ZV_TRY(store::Notification::create(conn, notification));
  const std::int64_t id = ZV_TRY(notification_id(conn, uuid));
  ZV_TRY(insert_pending_rows(conn, id, target_ids));
  return ProvisionOutcome::Created;
}

}  // namespace

zv::Result<double> alert_last_notified_at(SQLite::Database& conn, std::string_view alert_id) {
  return zv::service::catch_sqlite([&]() -> zv::Result<double> {
    zv::service::CachedStatement select(conn, kLastNotifiedAt);
    zv::service::bind_values(*select, alert_id);
    return select->executeStep() ? select->getColumn(0).getDouble() : 0.0;
  });
}

zv::Result<ProvisionOutcome> provision_notification(SQLite::Database& conn,
                                                    const ProvisionNotificationsArgs& args,
                                                    double now) {
  // Muting is decided from the definition alone, without touching the database.
  if (args.materialized_alert.configuration.mute_until > now) {
    return ProvisionOutcome::Muted;
  }
  return zv::service::with_transaction(
      conn, zv::service::TransactionBehavior::Immediate,
      [&](SQLite::Database& db) { return create_unless_too_soon(db, args, now); });
}

zv::Result<void> StoreNotificationProvisioner::maybe_provision_notifications(
    SQLite::Database& conn, const ProvisionNotificationsArgs& args) {
  const ProvisionOutcome outcome =
      ZV_TRY(provision_notification(conn, args, zv::utils::get_time()));
  if (outcome == ProvisionOutcome::Created) {
    waker_->signal();
  }
  return {};
}

}  // namespace zanvil::alerts
