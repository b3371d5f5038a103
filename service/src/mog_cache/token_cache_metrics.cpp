#include "service/src/mog_cache/token_cache_metrics.hpp"

#include "circonus/src/registered_metric.hpp"

namespace zv::service::mog_cache {
namespace {

// Constant-initialised: code that runs during static initialisation may count already.
constinit TokenCacheMetrics metrics;
const circonus::MetricsRegistrar registrar("token_cache", metrics);

}  // namespace

TokenCacheMetrics& token_cache_metrics() {
  return metrics;
}

}  // namespace zv::service::mog_cache
