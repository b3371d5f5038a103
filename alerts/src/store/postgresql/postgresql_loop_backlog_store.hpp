/*
 * Declares the PostgreSQL LoopBacklogStore; each count borrows a connection from the shared pool.
 */
#pragma once

#include <memory>

#include "alerts/src/store/loop_backlog_store.hpp"
#include "service/src/database/postgresql/pg_pool.hpp"

namespace zanvil::alerts::store::postgresql {

// PostgresqlLoopBacklogStore: the loops' backlog counted over `alerts` and
// `pending_notification_targets` in PostgreSQL.
class PostgresqlLoopBacklogStore final : public LoopBacklogStore {
 public:
  explicit PostgresqlLoopBacklogStore(std::shared_ptr<zv::service::postgresql::PgPool> pool)
      : pool_(std::move(pool)) {}

  // `now` is compared with the stored next_due, so it must be in the same units.
  zv::Result<DueAlerts> due_alerts(double now) const override;
  zv::Result<std::int64_t> pending_deliveries() const override;

 private:
  // Shared ownership keeps the pool alive as long as this store.
  std::shared_ptr<zv::service::postgresql::PgPool> pool_;
};

}  // namespace zanvil::alerts::store::postgresql
