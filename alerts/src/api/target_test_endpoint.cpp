#include "alerts/src/api/target_test_endpoint.hpp"

#include <variant>

#include "alerts/src/api/targets_endpoints.hpp"
#include "alerts/src/engine/notifications/workflow/target_workflow.hpp"

namespace zanvil::alerts::api::target_test_endpoint {
namespace {

// The made-up alert's id in the link the workflow receives; no stored alert has it.
constexpr std::string_view kTestAlertId = "00000000-0000-0000-0000-000000000000";

// An evaluation of the last hour in which one group is at critical level.
store::AlertEvaluation test_evaluation(double now) {
  store::AlertEvaluation evaluation;
  evaluation.alert_id = std::string(kTestAlertId);
  evaluation.evaluated_at = now;
  evaluation.evaluation_start = now - 3600;
  evaluation.evaluation_end = now;
  evaluation.example_groups = "[]";
  evaluation.critical_trigger_count = 1;
  evaluation.critical_group_count = 1;
  return evaluation;
}

}  // namespace

nlohmann::ordered_json to_json(const TestOutcome& outcome) {
  nlohmann::ordered_json out = {{"ok", outcome.ok}};
  if (outcome.error) {
    out["error"] = *outcome.error;
  }
  return out;
}

zv::Result<TestOutcome> test_blocking(const ApiService& api, std::string_view id,
                                      const zv::service::SessionProjectRequest& request) {
  // The store holds no connection while the workflow runs, which may take seconds.
  const FullTarget target = ZV_TRY(
      targets_endpoints::try_materialize(*api.store.target_definitions(), request.scope, id));
  const DeliveryContext context{
      .universe = target.universe,
      .project = target.project,
      .workflow_name = std::get<Workflow1>(target.config.target_type).workflow_name,
      .evaluation = test_evaluation(api.clock()),
      .alert_name = std::string(kTestAlertName)};
  auto ran = run_target_workflow(
      TargetWorkflowRun{.service = *api.core, .notification_config = api.notification_config},
      context, id);
  if (!ran) {
    return TestOutcome{.ok = false, .error = ran.error().debug()};
  }
  return TestOutcome{.ok = true, .error = std::nullopt};
}

}  // namespace zanvil::alerts::api::target_test_endpoint
