#include "alerts/src/engine/notifications/pending_notification_metrics.hpp"

#include "circonus/src/registered_metric.hpp"

namespace zanvil::alerts {
namespace {

// Storage and registrar share this file with the accessor, so that linking the accessor links
// the registration (see registered_metric.hpp).
constinit PendingNotificationMetrics metrics;
const zv::circonus::MetricsRegistrar registrar(kPendingNotificationMetricsKey, metrics);

}  // namespace

PendingNotificationMetrics& pending_notification_metrics() {
  return metrics;
}

}  // namespace zanvil::alerts
