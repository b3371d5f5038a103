#pragma once

#include <memory>

#include "alerts/src/store/alert_schedule_store.hpp"
#include "service/src/database/database_pool.hpp"

namespace zanvil::alerts::store::sqlite {

// When an enabled alert is due (DueAlertsQuery). Bound: the back-off bound, the longest
// interval, the jitter weight twice, and now.
inline constexpr std::string_view kDueCondition =
    "alerts.last_evaluated + min(alerts.consecutive_failures + 1, ?) * "
    "min(alerts.query_period, ?) * (alerts.scheduling_scale_factor * ? + (1.0 - ?) * 0.5) <= ?";

// SqliteAlertScheduleStore: the scheduler's batch read over `alerts` in SQLite.
class SqliteAlertScheduleStore final : public AlertScheduleStore {
 public:
  explicit SqliteAlertScheduleStore(std::shared_ptr<const zv::service::DatabasePool> pool)
      : pool_(std::move(pool)) {}

  zv::Result<std::vector<SchedulerQueryResult>> due_alerts_one_per_universe(
      const DueAlertsQuery& query, const std::unordered_set<std::string>& excluded) const override;

 private:
  std::shared_ptr<const zv::service::DatabasePool> pool_;
};

}  // namespace zanvil::alerts::store::sqlite
