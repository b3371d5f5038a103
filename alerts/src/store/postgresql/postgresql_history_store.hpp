/*
 * Declares the HistoryStore backed by a shared PostgreSQL pool, holding no state besides `pool_`.
 * Each read borrows a connection for its duration. Paged lists resume from a keyset of time and
 * id, with an optional alert filter. Lookups by uuid are limited to the scope's project.
 */
#pragma once

#include <memory>

#include "alerts/src/store/history_store.hpp"
#include "service/src/database/postgresql/pg_pool.hpp"

namespace zanvil::alerts::store::postgresql {

// PostgresqlHistoryStore: the history reads in PostgreSQL. A read of one statement sees one
// snapshot by itself; a read of several runs in one REPEATABLE READ READ ONLY transaction.
class PostgresqlHistoryStore final : public HistoryStore {
 public:
  explicit PostgresqlHistoryStore(std::shared_ptr<zv::service::postgresql::PgPool> pool)
      : pool_(std::move(pool)) {}

  // Ascending by (evaluation_start, id) after the page's key, keeping evaluations that overlap the
  // window's start and end; `page.alert_id` picks the one-alert statement.
  zv::Result<std::vector<AlertEvaluation>> list_evaluations(
      const zv::client::OmbrexScope& scope, const HistoryPageQuery& page) const override;
  zv::Result<AlertEvaluation> evaluation_by_uuid(const zv::client::OmbrexScope& scope,
                                                 std::string_view uuid) const override;
  // Newest first by (created_at, id), strictly before the page's key, with created_at from the
  // window's start up to but not including its end.
  zv::Result<std::vector<NotificationListItem>> list_notifications(
      const zv::client::OmbrexScope& scope, const HistoryPageQuery& page) const override;
  // A uuid outside the scope's project fails as not found; the pending and completed target rows
  // are read in the notification's snapshot.
  zv::Result<NotificationWithDeliveries> notification_by_uuid(const zv::client::OmbrexScope& scope,
                                                              std::string_view uuid) const override;
  zv::Result<std::vector<ErrorLogEntry>> error_log(const zv::client::OmbrexScope& scope,
                                                   const ErrorLogFilter& filter) const override;
  // Empty `buckets` returns an empty vector without taking a connection.
  zv::Result<std::vector<std::optional<AlertEvaluation>>> most_important_evaluation_per_bucket(
      const zv::client::OmbrexScope& scope, const std::string& alert_id,
      std::span<const TimeBucket> buckets) const override;
  zv::Result<std::vector<AlertStatus>> alert_statuses(
      const zv::client::OmbrexScope& scope, std::string_view after_id, std::uint32_t limit,
      std::span<const TimeBucket> buckets) const override;

 private:
  // Shared ownership keeps the pool alive as long as this store.
  std::shared_ptr<zv::service::postgresql::PgPool> pool_;
};

}  // namespace zanvil::alerts::store::postgresql
