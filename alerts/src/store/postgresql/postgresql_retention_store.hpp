/*
 * Declares the PostgreSQL RetentionStore: a final class holding only a shared connection pool,
 * whose one const override deletes a bounded batch of expired evaluations.
 */
#pragma once

#include <memory>

#include "alerts/src/store/retention_store.hpp"
#include "service/src/database/postgresql/pg_pool.hpp"

namespace zanvil::alerts::store::postgresql {

// PostgresqlRetentionStore: retention over `alert_evaluations` in PostgreSQL.
class PostgresqlRetentionStore final : public RetentionStore {
 public:
  explicit PostgresqlRetentionStore(std::shared_ptr<zv::service::postgresql::PgPool> pool)
      : pool_(std::move(pool)) {}

  zv::Result<std::int64_t> delete_expired_evaluations(double cutoff,
                                                      std::int32_t limit) const override;

 private:
  // Shared with the other PostgreSQL stores; each call borrows one connection from it.
  std::shared_ptr<zv::service::postgresql::PgPool> pool_;
};

}  // namespace zanvil::alerts::store::postgresql
