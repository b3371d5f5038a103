/*
 * Declares the SQLite store that records alert evaluations through connections from a shared
 * database pool.
 */
#pragma once

#include <memory>

#include "alerts/src/store/evaluation_store.hpp"
#include "service/src/database/database_pool.hpp"

namespace zanvil::alerts::store::sqlite {

// SqliteEvaluationStore: `alert_evaluations` and the scheduling columns of `alerts` in SQLite.
class SqliteEvaluationStore final : public EvaluationStore {
 public:
  explicit SqliteEvaluationStore(std::shared_ptr<const zv::service::DatabasePool> pool)
      : pool_(std::move(pool)) {}

  // The report callback receives the new failure count only when it is above zero.
  zv::Result<std::string> record_evaluation(const NewAlertEvaluation& record, double final_time,
                                            double scheduling_scale_factor,
                                            const FailureCountReport& report) const override;

 private:
  // Shared ownership keeps the pool alive while the store exists.
  std::shared_ptr<const zv::service::DatabasePool> pool_;
};

}  // namespace zanvil::alerts::store::sqlite
