#include "alerts/src/engine/evaluation/alert_evaluation_metrics.hpp"

#include "circonus/src/registered_metric.hpp"

namespace zanvil::alerts {
namespace {

// Storage and registrar share this file with the accessor, so that linking the accessor links
// the registration (see registered_metric.hpp).
constinit AlertEvaluationMetrics metrics;
const zv::circonus::MetricsRegistrar registrar(kAlertEvaluationMetricsKey, metrics);

}  // namespace

AlertEvaluationMetrics& alert_evaluation_metrics() {
  return metrics;
}

}  // namespace zanvil::alerts
