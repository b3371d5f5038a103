/*
 * Evaluates one alert and stores the outcome. evaluate_alert reads the definition from the store.
 * evaluate_definition then parses its query, limits it to the window ending at `now`, sends it
 * through run_crdb_query and evaluates the triggers; it turns any failure into error text instead
 * of returning an error. evaluate_one_alert runs on a worker: it turns that result into a store
 * record, writes it and updates the loop's counters. Only for a successful evaluation does it ask
 * the provisioner for notifications or a recovery. An RAII guard releases the id from the
 * in-flight set on every return path.
 */
#include "alerts/src/engine/evaluation/alert_evaluator.hpp"

#include <span>
#include <utility>

#include "alerts/src/engine/evaluation/alert_evaluation_metrics.hpp"
#include "alerts/src/engine/evaluation/evaluation_recorder.hpp"
#include "alerts/src/engine/evaluation/evaluation_window.hpp"
#include "service/src/service.hpp"
#include "utils/src/log.hpp"

namespace zanvil::alerts {
namespace {

constexpr std::string_view kTarget = "zanvil_alerts::implementation::alert_evaluation_loop";

zv::Result<zv::crdb::AggregationResponse> query_window(const zv::service::ServiceCore& service,
                                                       const MaterializedAlert& alert, double now,
                                                       const QueryOptions& options) {
  // A query that cannot be parsed, or a bad query period, fails before anything is sent; on_query
  // is then not called, so the query counters see only queries actually sent.
  auto request = ZV_TRY(zv::crdb::Request::from_json_str(alert.configuration.query));
  const EvaluationWindow window = ZV_TRY(query_period(now, alert.configuration.query_period));
  prepare_evaluation_request(request, window);
  auto response = run_crdb_query(service, {.universe = alert.universe,
                                           .project = alert.project,
                                           .request = request,
                                           .timeout = options.timeout});
  // An empty on_query counts nothing; the loop passes count_query.
  if (options.on_query) {
    options.on_query(response.has_value());
  }
  return response;
}

zv::Result<EvaluatedAlert> evaluate_triggers_now(const zv::service::ServiceCore& service,
                                                 const MaterializedAlert& alert, double now,
                                                 const QueryOptions& options) {
  const auto response = ZV_TRY(query_window(service, alert, now, options));
  return evaluate_alert_from_crdb(response, alert.configuration.triggers);
}

void count_query(bool answered) {
  auto& metrics = alert_evaluation_metrics();
  (answered ? metrics.successful_crdb_queries : metrics.failed_crdb_queries).increment();
}

// Triggered means at least one group at warning or critical level: totals of 0 warning and 2
// critical give true, 0 and 0 give false.
bool triggered(const EvaluatedAlert& evaluated) {
  return evaluated.totals.warning_groups + evaluated.totals.critical_groups > 0;
}

// The evaluation and its recording; an error here means that nothing of the evaluation could
// be recorded (or, when provisioning failed, that no notification or recovery came of it).
zv::Result<void> evaluate_and_record(const EvaluationContext& context, const std::string& alert_id,
                                     double now) {
  // evaluate_alert never fails, since every failure is kept in the result's error text, so a
  // record is always built.
  EvaluationResult result = evaluate_alert(context, alert_id, now);
  store::NewAlertEvaluation record = evaluation_record(result, now);

  auto& metrics = alert_evaluation_metrics();
  // The counters are bumped before the write, so they also include evaluations whose record later
  // fails to be stored.
  if (record.error) {
    zv::log::info(kTarget, "Error evaluating alert {}: {}", alert_id, *record.error);
    metrics.failed_evaluations.increment();
  } else {
    metrics.successful_evaluations.increment();
  }

  // The record is stamped with a fresh reading taken after the evaluation; the pass's `now` only
  // fixes the query window.
  const double final_time = context.clock();
  // If the write fails, this returns before provisioning, so no notification or recovery follows
  // an evaluation that was not stored.
  const std::string evaluation_id =
      ZV_TRY(record_evaluation(*context.evaluations, record, final_time));
  // A failed evaluation says nothing about the groups: it neither fires nor recovers.
  if (record.error || !result.materialized || !result.evaluated) {
    return {};
  }
  // The provisioner gets the id the store returned for this record, together with the definition.
  const ProvisionNotificationsArgs handed_over{.alert_id = alert_id,
                                               .evaluation_id = evaluation_id,
                                               .materialized_alert = *result.materialized};
  // An error from either provisioner call becomes this function's error, and evaluate_one_alert
  // then counts it as unrecorded even though the evaluation itself was stored.
  if (triggered(*result.evaluated)) {
    return context.provisioner->maybe_provision_notifications(handed_over);
  }
  return context.provisioner->maybe_provision_recovery(handed_over);
}

}  // namespace

EvaluationResult evaluate_definition(const zv::service::ServiceCore& service,
                                     MaterializedAlert alert, double now,
                                     const QueryOptions& options) {
  // The definition is moved into the result before the query, so it is kept even when the query
  // fails and the record can still carry it.
  EvaluationResult result{.error_msg = std::nullopt,
                          .id = alert.id,
                          .materialized = std::move(alert),
                          .evaluated = std::nullopt};
  auto evaluated = evaluate_triggers_now(service, *result.materialized, now, options);
  if (evaluated) {
    result.evaluated = std::move(*evaluated);
  } else {
    result.error_msg = evaluated.error().debug();
  }
  return result;
}

EvaluationResult evaluate_alert(const EvaluationContext& context, std::string_view alert_id,
                                double now) {
  // The store's connection goes back before the query server is asked.
  auto definition = context.alert_definitions->materialize_alert_noauth(alert_id);
  // A definition that cannot be read leaves both optionals empty, so its record has no definition,
  // no examples and no totals.
  if (!definition) {
    return EvaluationResult{.error_msg = definition.error().debug(),
                            .id = std::string(alert_id),
                            .materialized = std::nullopt,
                            .evaluated = std::nullopt};
  }
  // The query timeout comes from the context, and every query sent is counted through count_query.
  return evaluate_definition(*context.service, std::move(*definition), now,
                             {.timeout = context.query_timeout, .on_query = count_query});
}

store::NewAlertEvaluation evaluation_record(const EvaluationResult& result, double now) {
  // Without an evaluated answer the examples are an empty span and the totals are absent; a
  // missing definition is passed as a null pointer.
  const std::span<const EvaluatedGroup> examples =
      result.evaluated ? std::span<const EvaluatedGroup>(result.evaluated->example_groups)
                       : std::span<const EvaluatedGroup>();
  const std::optional<Totals> totals =
      result.evaluated ? std::optional<Totals>(result.evaluated->totals) : std::nullopt;
  return build_new_alert_evaluation_common(result.id,
                                           result.materialized ? &*result.materialized : nullptr,
                                           examples, totals, now, result.error_msg);
}

void evaluate_one_alert(const EvaluationContext& context, const std::string& alert_id,
                        InFlightSet& in_flight, double now) {
  // Constructed first, so the id leaves `in_flight` only when this function returns, after
  // recording and provisioning; only then can a later pass pick the alert again.
  const InFlightRelease release(in_flight, alert_id);
  zv::log::info(kTarget, "Evaluating alert {}", alert_id);
  // Errors are logged and counted but not passed on: the task runs on a pool worker, and nothing
  // there receives a result.
  if (auto recorded = evaluate_and_record(context, alert_id, now); !recorded) {
    zv::log::error(kTarget,
                   "Evaluating alert {} failed and it was not possible to record this failure to "
                   "the database. Error: {}",
                   alert_id, recorded.error().debug());
    alert_evaluation_metrics().unrecorded_errors.increment();
  }
}

}  // namespace zanvil::alerts
