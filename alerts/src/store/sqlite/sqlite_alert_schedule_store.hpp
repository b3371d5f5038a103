#pragma once

#include <memory>

#include "alerts/src/store/alert_schedule_store.hpp"
#include "service/src/database/database_pool.hpp"

namespace zanvil::alerts::store::sqlite {

// One universe's first due alert after a resume point, else its first due alert, in
// (next_due, id) order. Bound: the universe id, now, the resume point's due time and id (NULL
// for none).
extern const std::string kDueAlertProbe;

// SqliteAlertScheduleStore: the scheduler's batch read over `alerts` in SQLite, and the
// start-up fill of the alerts' due times.
class SqliteAlertScheduleStore final : public AlertScheduleStore {
 public:
  explicit SqliteAlertScheduleStore(std::shared_ptr<const zv::service::DatabasePool> pool)
      : pool_(std::move(pool)) {}

  zv::Result<std::vector<SchedulerQueryResult>> due_alerts_one_per_universe(
      const DueAlertsQuery& query, const std::unordered_set<std::string>& excluded,
      const ResumePoints& resume) const override;

  zv::Result<std::int64_t> fill_due_times(const DueTimeParameters& parameters,
                                          const FillProgress& progress) const override;

  // The batch as the due condition alone finds it, reading every due alert: what the batch
  // read falls back to while stored due times cannot be used. Open to the benchmarks, which
  // set the two ways side by side.
  zv::Result<std::vector<SchedulerQueryResult>> due_alerts_by_condition(
      const DueAlertsQuery& query, const std::unordered_set<std::string>& excluded) const;

 private:
  std::shared_ptr<const zv::service::DatabasePool> pool_;
};

}  // namespace zanvil::alerts::store::sqlite
