#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "alerts/src/definitions/materialized_alert.hpp"
#include "alerts/src/engine/evaluation/trigger_evaluation.hpp"
#include "alerts/src/store/alert_evaluation.hpp"
#include "alerts/src/store/evaluation_store.hpp"
#include "utils/src/error.hpp"

// Recording an evaluation: the evaluation row and the alert's scheduling columns, which belong
// to the evaluation loop.
namespace zanvil::alerts {

// The record of one evaluation made at `now` (the pass's time). With a definition the window is
// [now - query_period, now], floored, and `query` the stored query text; without one there is
// no window (start = end = now) and no query. A definition whose window cannot be formed (a
// query_period longer than the epoch) is recorded without a window as well, and as a failure:
// recording it is what backs the alert off instead of handing it out again at every pass.
store::NewAlertEvaluation build_new_alert_evaluation_common(
    std::string_view alert_id, const MaterializedAlert* materialized,
    std::span<const EvaluatedGroup> example_groups, const std::optional<Totals>& totals, double now,
    std::optional<std::string> error);

// Records an evaluation that ended at `final_time`, in one immediate transaction: the alert's
// failure count goes to 0 after a success and one up after a failure (logged, at most once per
// 10 s for all alerts together), last_evaluated to `final_time`, the scheduling factor is drawn
// anew, and the evaluation row is inserted; returns the row's uuid. A missing alert is the
// database's RecordNotFound, and nothing is written.
zv::Result<std::string> record_evaluation(const store::EvaluationStore& store,
                                          const store::NewAlertEvaluation& record,
                                          double final_time);

}  // namespace zanvil::alerts
