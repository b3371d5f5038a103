#include "alerts/src/engine/shared/pass_metrics.hpp"

#include "circonus/src/registered_metric.hpp"

namespace zanvil::alerts {
namespace {

// Storage and registrars share this file with the accessors, so that linking an accessor links
// the registrations (see registered_metric.hpp).
constinit PassMetrics promotion;
constinit PassMetrics retention;
const zv::circonus::MetricsRegistrar promotion_registrar(kPromotionMetricsKey, promotion);
const zv::circonus::MetricsRegistrar retention_registrar(kRetentionMetricsKey, retention);

}  // namespace

PassMetrics& promotion_metrics() {
  return promotion;
}

PassMetrics& retention_metrics() {
  return retention;
}

}  // namespace zanvil::alerts
