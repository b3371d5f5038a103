#pragma once

#include <array>

#include "circonus/src/metrics_group.hpp"
#include "circonus/src/u64_metric.hpp"

namespace zv::service::httpd {

// HttpMetrics: the HTTP server's counters, group "zv_service_http". The authentication cache's
// lookups count only while the cache is on ("auth_cache_ttl" above zero).
struct HttpMetrics {
  circonus::U64Metric successful_requests;
  circonus::U64Metric failed_requests;
  circonus::U64Metric open_connections;
  circonus::U64Metric eof_connections;
  circonus::U64Metric closed_connections;
  circonus::U64Metric auth_cache_hits;
  circonus::U64Metric auth_cache_misses;

  static constexpr auto fields() {
    using Field = circonus::MetricField<HttpMetrics>;
    return std::array{
        Field{"successful_requests", &HttpMetrics::successful_requests},
        Field{"failed_requests", &HttpMetrics::failed_requests},
        Field{"open_connections", &HttpMetrics::open_connections},
        Field{"eof_connections", &HttpMetrics::eof_connections},
        Field{"closed_connections", &HttpMetrics::closed_connections},
        Field{"auth_cache_hits", &HttpMetrics::auth_cache_hits},
        Field{"auth_cache_misses", &HttpMetrics::auth_cache_misses},
    };
  }
};

// The process-wide counters; linking this accessor also registers them (see
// circonus/src/registered_metric.hpp).
HttpMetrics& http_metrics();

}  // namespace zv::service::httpd
