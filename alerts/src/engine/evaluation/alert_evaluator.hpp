#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "alerts/src/definitions/materialized_alert.hpp"
#include "alerts/src/engine/evaluation/crdb_query.hpp"
#include "alerts/src/engine/evaluation/trigger_evaluation.hpp"
#include "alerts/src/engine/notifications/notification_provisioner.hpp"
#include "alerts/src/engine/shared/in_flight_set.hpp"
#include "alerts/src/epoch_clock.hpp"
#include "alerts/src/store/alert_definition_store.hpp"
#include "alerts/src/store/alert_evaluation.hpp"
#include "alerts/src/store/alert_schedule_store.hpp"
#include "alerts/src/store/evaluation_store.hpp"
#include "utils/src/time_helpers.hpp"

namespace zv::service {
class ServiceCore;
}  // namespace zv::service

namespace zanvil::alerts {

// EvaluationContext: what every evaluation uses: the service (its query-server clients and
// logins), the store's alert definitions, due alerts and evaluations, where triggered
// evaluations go, how long a query may take, and the clock each pass and each recording
// reads.
struct EvaluationContext {
  std::shared_ptr<const zv::service::ServiceCore> service;
  std::shared_ptr<const store::AlertDefinitionStore> alert_definitions;
  std::shared_ptr<const store::AlertScheduleStore> alert_schedule;
  std::shared_ptr<const store::EvaluationStore> evaluations;
  std::shared_ptr<NotificationProvisioner> provisioner;
  zv::utils::Duration query_timeout = kQueryRequestTimeout;
  EpochClock clock = system_epoch_clock();
};

// EvaluationResult: what evaluating one alert produced: the definition when it could be read,
// the trigger levels when the answer could be evaluated, and the error text otherwise.
struct EvaluationResult {
  std::optional<std::string> error_msg;
  std::string id;
  std::optional<MaterializedAlert> materialized;
  std::optional<EvaluatedAlert> evaluated;
};

// QueryOptions: how an evaluation asks the query server: how long it waits for the answer, and
// who hears whether a query got a readable answer (the evaluation loop counts them).
struct QueryOptions {
  zv::utils::Duration timeout = kQueryRequestTimeout;
  std::function<void(bool answered)> on_query;
};

// Evaluates the definition `alert` at `now`, wherever it comes from (the store, or a client
// trying a definition out): parses its query, restricts it to the window of its query_period
// that ends at `now`, asks the query server of its universe with the service's session there,
// and evaluates the triggers on the answer. Never fails: a failure becomes the result's error
// text (the error's debug form). Uses nothing of the store.
EvaluationResult evaluate_definition(const zv::service::ServiceCore& service,
                                     MaterializedAlert alert, double now,
                                     const QueryOptions& options);

// Reads the alert, then evaluate_definition, counting the queries in the loop's metrics. A
// definition that cannot be read is the result's error. Holds no database connection while
// the query server is asked.
EvaluationResult evaluate_alert(const EvaluationContext& context, std::string_view alert_id,
                                double now);

// The record of an evaluation made at `now`: the window, the definition's query, the example
// groups and counts of the trigger levels, or the error with counts 0.
store::NewAlertEvaluation evaluation_record(const EvaluationResult& result, double now);

// One evaluation on a worker, with the pass's `now`: evaluates, records the evaluation with the
// alert's new state and scheduling factor in one transaction, stamped with the clock's reading
// when the evaluation ended, hands a successful evaluation to the provisioner (a triggered one
// to notify, a quiet one to recover), and finally takes the id out of `in_flight`. What cannot
// be recorded is logged and counted, never thrown.
void evaluate_one_alert(const EvaluationContext& context, const std::string& alert_id,
                        InFlightSet& in_flight, double now);

}  // namespace zanvil::alerts
