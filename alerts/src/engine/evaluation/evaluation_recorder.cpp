/*
 * Builds the stored record of one evaluation and writes it through the evaluation store.
 * build_new_alert_evaluation_common turns the pass's time, the optional definition, the example
 * groups and the totals into a NewAlertEvaluation, taking its window from query_period.
 * record_evaluation then passes that record, the final time and a freshly drawn scheduling factor
 * to the store, along with a rate-limited log of the failure count. A record has to be built
 * before it can be recorded, and the two functions share nothing but this file's limiter.
 */
#include "alerts/src/engine/evaluation/evaluation_recorder.hpp"

#include <cstdint>
#include <utility>

#include "alerts/src/engine/evaluation/alert_scheduler.hpp"
#include "alerts/src/engine/evaluation/evaluation_window.hpp"
#include "utils/src/log.hpp"
#include "utils/src/rate_limited_logging.hpp"

namespace zanvil::alerts {
namespace {

// The same string as the evaluation client's tag, so these log lines carry the evaluation loop's
// target.
constexpr std::string_view kTarget = "zanvil_alerts::implementation::alert_evaluation_loop";
constexpr double kFailureLogPeriodSeconds = 10;

// One limiter for all alerts together: a flood of failures shows as one line per period.
zv::utils::RateLimiter failure_log_limiter;

// Widens a 32-bit count to the signed 64-bit type of the store's columns; every uint32 value fits,
// so no count changes.
std::int64_t count(std::uint32_t value) {
  return static_cast<std::int64_t>(value);
}

}  // namespace

store::NewAlertEvaluation build_new_alert_evaluation_common(
    std::string_view alert_id, const MaterializedAlert* materialized,
    std::span<const EvaluatedGroup> example_groups, const std::optional<Totals>& totals, double now,
    std::optional<std::string> error) {
  // Start and end begin at `now`, so a record without a definition, or one whose window fails,
  // still has equal ends and no query.
  store::NewAlertEvaluation record{
      .alert_id = std::string(alert_id),
      .evaluated_at = now,
      .evaluation_start = now,
      .evaluation_end = now,
      .query = std::nullopt,
      .example_groups = example_groups_json(example_groups),
      .error = std::move(error),
  };
  if (materialized != nullptr) {
    record.query = materialized->configuration.query;
    auto window = query_period(now, materialized->configuration.query_period);
    if (window) {
      record.evaluation_start = window->start;
      record.evaluation_end = window->end;
    } else if (!record.error) {
      // An error passed in wins over the window's error. For example, a query failure together
      // with a period of 1e12 is recorded with the query failure's text.
      record.error = window.error().debug();
    }
  }
  // Without totals, as after a failed evaluation, the four count fields keep the defaults of
  // NewAlertEvaluation.
  if (totals) {
    record.warning_trigger_count = count(totals->warning_triggers);
    record.critical_trigger_count = count(totals->critical_triggers);
    record.warning_group_count = count(totals->warning_groups);
    record.critical_group_count = count(totals->critical_groups);
  }
  return record;
}

zv::Result<std::string> record_evaluation(const store::EvaluationStore& store,
                                          const store::NewAlertEvaluation& record,
                                          double final_time) {
  const std::string_view alert_id = record.alert_id;
  // Passed to the store's record_evaluation to log the new failure count; it captures alert_id by
  // reference, so it is valid only during this call.
  const auto log_failures = [&](std::int64_t failures) {
    zv::utils::rate_limited_logging::run_ratelimited_closure(
        failure_log_limiter, kFailureLogPeriodSeconds, [&] {
          zv::log::info(kTarget,
                        "setting consecutive failures. alert_id={} consecutive_failures={}",
                        alert_id, failures);
        });
  };
  return store.record_evaluation(record, final_time, gen_scale_factor(), log_failures);
}

}  // namespace zanvil::alerts
