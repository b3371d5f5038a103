#pragma once

#include <memory>

#include "alerts/src/store/alert_schedule_store.hpp"
#include "service/src/database/postgresql/pg_pool.hpp"

namespace zanvil::alerts::store::postgresql {

// PostgresqlAlertScheduleStore: the scheduler's batch read over `alerts` in PostgreSQL, and the
// start-up fill of the alerts' due times.
class PostgresqlAlertScheduleStore final : public AlertScheduleStore {
 public:
  explicit PostgresqlAlertScheduleStore(std::shared_ptr<zv::service::postgresql::PgPool> pool)
      : pool_(std::move(pool)) {}

  zv::Result<std::vector<SchedulerQueryResult>> due_alerts_one_per_universe(
      const DueAlertsQuery& query, const std::unordered_set<std::string>& excluded,
      const ResumePoints& resume) const override;

  zv::Result<std::int64_t> fill_due_times(const DueTimeParameters& parameters,
                                          const FillProgress& progress) const override;

 private:
  std::shared_ptr<zv::service::postgresql::PgPool> pool_;
};

}  // namespace zanvil::alerts::store::postgresql
