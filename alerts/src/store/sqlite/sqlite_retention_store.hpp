#pragma once

#include <memory>
#include <string_view>

#include "alerts/src/store/retention_store.hpp"
#include "service/src/database/database_pool.hpp"

namespace zanvil::alerts::store::sqlite {

// Deletes at most `limit` evaluations (the database picks which) whose evaluated_at is
// strictly below the cut-off.
inline constexpr std::string_view kDeleteExpiredEvaluations =
    "DELETE FROM alert_evaluations WHERE id in (select id from alert_evaluations where "
    "evaluated_at < ? limit ?)";

// SqliteRetentionStore: retention over `alert_evaluations` in SQLite.
class SqliteRetentionStore final : public RetentionStore {
 public:
  explicit SqliteRetentionStore(std::shared_ptr<const zv::service::DatabasePool> pool)
      : pool_(std::move(pool)) {}

  zv::Result<std::int64_t> delete_expired_evaluations(double cutoff,
                                                      std::int32_t limit) const override;

 private:
  std::shared_ptr<const zv::service::DatabasePool> pool_;
};

}  // namespace zanvil::alerts::store::sqlite
