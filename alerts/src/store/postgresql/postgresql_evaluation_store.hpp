#pragma once

#include <memory>

#include "alerts/src/store/evaluation_store.hpp"
#include "service/src/database/postgresql/pg_pool.hpp"

namespace zanvil::alerts::store::postgresql {

// PostgresqlEvaluationStore: evaluations in PostgreSQL: `alert_evaluations` rows and the
// scheduling state of `alerts` they update.
class PostgresqlEvaluationStore final : public EvaluationStore {
 public:
  explicit PostgresqlEvaluationStore(std::shared_ptr<zv::service::postgresql::PgPool> pool)
      : pool_(std::move(pool)) {}

  zv::Result<std::string> record_evaluation(const NewAlertEvaluation& record, double final_time,
                                            double scheduling_scale_factor,
                                            const FailureCountReport& report) const override;

 private:
  std::shared_ptr<zv::service::postgresql::PgPool> pool_;
};

}  // namespace zanvil::alerts::store::postgresql
