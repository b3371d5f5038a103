#pragma once

#include <memory>
#include <string_view>

#include "alerts/src/store/notification_store.hpp"
#include "service/src/database/database_pool.hpp"
#include "utils/src/error.hpp"

namespace SQLite {
class Database;
}

namespace zanvil::alerts::store::sqlite {

inline constexpr std::string_view kPromoteStatement =
    "UPDATE notifications SET state = 'complete' WHERE id NOT IN "
    "(SELECT notification_id FROM pending_notification_targets) AND state != 'complete'";

// The creation time of an alert's latest notification of a kind: parameters alert id, kind.
// Only trigger notifications are asked for: a recovery neither waits for the interval nor
// restarts it.
inline constexpr std::string_view kLastNotifiedAtStatement =
    "SELECT notifications.created_at FROM notifications "
    "INNER JOIN alert_evaluations ON notifications.alert_evaluation_id = alert_evaluations.uuid "
    "WHERE alert_evaluations.alert_id = ? AND notifications.kind = ? "
    "ORDER BY notifications.created_at DESC LIMIT 1";

// The creation time of the alert's latest trigger notification, whatever its state; 0.0 when
// the alert was never notified. Recovery notifications do not count.
zv::Result<double> alert_last_notified_at(SQLite::Database& conn, std::string_view alert_id);

// SqliteNotificationStore: `notifications` with their `pending_notification_targets` and
// `completed_notification_targets` in SQLite.
class SqliteNotificationStore final : public NotificationStore {
 public:
  explicit SqliteNotificationStore(std::shared_ptr<const zv::service::DatabasePool> pool)
      : pool_(std::move(pool)) {}

  zv::Result<bool> create_notification(const NotificationRequest& request) const override;
  zv::Result<bool> create_recovery_notification(const RecoveryRequest& request) const override;
  zv::Result<std::vector<EligibleDelivery>> eligible_deliveries_one_per_universe(
      double time, const DeliveryBackoff& backoff,
      const ScheduledPendingNotificationTargetSet& excluded,
      const DeliveryResumePoints& resume) const override;
  zv::Result<std::int64_t> fill_eligible_times(const DeliveryBackoff& backoff,
                                               const FillProgress& progress) const override;
  zv::Result<void> rescale_backoff(const ScheduledPendingNotificationTarget& row,
                                   double scale_factor) const override;
  zv::Result<DeliveryContext> delivery_context(
      const ScheduledPendingNotificationTarget& row) const override;
  zv::Result<void> count_transient_failure(const ScheduledPendingNotificationTarget& row,
                                           std::string_view message) const override;
  zv::Result<std::int64_t> count_permanent_failure(const ScheduledPendingNotificationTarget& row,
                                                   std::string_view message,
                                                   double now) const override;
  zv::Result<void> complete_delivery(const ScheduledPendingNotificationTarget& row,
                                     const std::optional<std::string>& error_message,
                                     double now) const override;
  zv::Result<void> promote_notifications() const override;

  // The pick by the back-off condition alone, reading every eligible row: what the scheduling
  // read falls back to while stored eligible times cannot be used. Open to the benchmarks.
  zv::Result<std::vector<EligibleDelivery>> deliveries_by_condition(
      double time, const DeliveryBackoff& backoff,
      const ScheduledPendingNotificationTargetSet& excluded) const;

 private:
  // Whether the alert fires, read without queueing for the write lock.
  zv::Result<bool> alert_is_firing(std::string_view alert_id) const;

  std::shared_ptr<const zv::service::DatabasePool> pool_;
};

}  // namespace zanvil::alerts::store::sqlite
