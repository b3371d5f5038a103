#include "service/src/httpd/http_metrics.hpp"

#include "circonus/src/registered_metric.hpp"

namespace zv::service::httpd {
namespace {

// Constant-initialised: code that runs during static initialisation may count already.
constinit HttpMetrics metrics;
const circonus::MetricsRegistrar registrar("zv_service_http", metrics);

}  // namespace

HttpMetrics& http_metrics() {
  return metrics;
}

}  // namespace zv::service::httpd
