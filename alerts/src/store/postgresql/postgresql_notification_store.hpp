/*
 * Declares the PostgreSQL implementation of NotificationStore, a final class whose only state is a
 * shared connection pool, so every override is const and an instance keeps nothing between calls
 * except that pool. Its methods work on a notification's delivery rows, naming each row by a
 * ScheduledPendingNotificationTarget key: the (target id, notification id) pair the scheduler
 * hands to workers. The `excluded` and `resume` arguments let a caller that picks eligible
 * deliveries leave out rows it already holds.
 */
#pragma once

#include <memory>

#include "alerts/src/store/notification_store.hpp"
#include "service/src/database/postgresql/pg_pool.hpp"

namespace zanvil::alerts::store::postgresql {

// PostgresqlNotificationStore: `notifications` with their `pending_notification_targets` and
// `completed_notification_targets` in PostgreSQL.
class PostgresqlNotificationStore final : public NotificationStore {
 public:
  // Takes a share of the pool; no connection is opened here.
  explicit PostgresqlNotificationStore(std::shared_ptr<zv::service::postgresql::PgPool> pool)
      : pool_(std::move(pool)) {}

  zv::Result<bool> create_notification(const NotificationRequest& request) const override;
  zv::Result<bool> create_recovery_notification(const RecoveryRequest& request) const override;
  // The `excluded` set hashes and compares its keys on target id and notification id together, so
  // a row is left out only when both match.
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

 private:
  // postgresql_store_parts gives this same pool object to every store it builds, so they all draw
  // from one set of connections.
  std::shared_ptr<zv::service::postgresql::PgPool> pool_;
};

}  // namespace zanvil::alerts::store::postgresql
