#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "alerts/src/store/alert_evaluation.hpp"
#include "utils/src/error.hpp"

namespace zanvil::alerts::store {

// FailureCountReport: told the alert's new count of failures in a row, when it is above 0,
// inside the recording transaction before the count is written.
using FailureCountReport = std::function<void(std::int64_t consecutive_failures)>;

// EvaluationStore: the evaluations of the alerts and the scheduling state they leave.
class EvaluationStore {
 public:
  virtual ~EvaluationStore() = default;

  // Records an evaluation that ended at `final_time`, in one immediate transaction: the
  // alert's failures in a row go to 0 after a success and one up after a failure (reported to
  // `report` when above 0), last_evaluated to `final_time` and the scheduling factor to
  // `scheduling_scale_factor`; then the evaluation row is inserted with a new uuid, which is
  // returned. A missing alert is the database's RecordNotFound, and nothing is written.
  virtual zv::Result<std::string> record_evaluation(const NewAlertEvaluation& record,
                                                    double final_time,
                                                    double scheduling_scale_factor,
                                                    const FailureCountReport& report) const = 0;
};

}  // namespace zanvil::alerts::store
