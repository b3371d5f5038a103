#pragma once

#include <memory>

#include "alerts/src/store/loop_backlog_store.hpp"
#include "service/src/database/database_pool.hpp"

namespace zanvil::alerts::store::sqlite {

// SqliteLoopBacklogStore: the loops' backlog counted over `alerts` and
// `pending_notification_targets` in SQLite.
class SqliteLoopBacklogStore final : public LoopBacklogStore {
 public:
  explicit SqliteLoopBacklogStore(std::shared_ptr<const zv::service::DatabasePool> pool)
      : pool_(std::move(pool)) {}

  zv::Result<DueAlerts> due_alerts(double now) const override;
  zv::Result<std::int64_t> pending_deliveries() const override;

 private:
  std::shared_ptr<const zv::service::DatabasePool> pool_;
};

}  // namespace zanvil::alerts::store::sqlite
