#pragma once

#include <array>

#include "circonus/src/metrics_group.hpp"
#include "circonus/src/u64_metric.hpp"

namespace zv::service::mog_cache {

// TokenCacheMetrics: what checks of requests against the cached tokens found wrong, group
// "token_cache". Registered in every process that links the maintainer, whether or not a
// cache runs, so that every report has the same groups.
struct TokenCacheMetrics {
  circonus::U64Metric auth_errors;
  circonus::U64Metric universe_mismatches;
  circonus::U64Metric project_mismatches;
  circonus::U64Metric capability_mismatches;

  static constexpr auto fields() {
    using Field = circonus::MetricField<TokenCacheMetrics>;
    return std::array{
        Field{"auth_errors", &TokenCacheMetrics::auth_errors},
        Field{"universe_mismatches", &TokenCacheMetrics::universe_mismatches},
        Field{"project_mismatches", &TokenCacheMetrics::project_mismatches},
        Field{"capability_mismatches", &TokenCacheMetrics::capability_mismatches},
    };
  }
};

// The process-wide counters; linking this accessor also registers them (see
// circonus/src/registered_metric.hpp).
TokenCacheMetrics& token_cache_metrics();

}  // namespace zv::service::mog_cache
