#pragma once

#include <array>

#include "circonus/src/metrics_group.hpp"
#include "circonus/src/u64_metric.hpp"

namespace zv::service::httpd {

// HttpMetrics: the HTTP server's counters, group "zv_service_http".
struct HttpMetrics {
  circonus::U64Metric successful_requests;
  circonus::U64Metric failed_requests;
  circonus::U64Metric open_connections;
  circonus::U64Metric eof_connections;
  circonus::U64Metric closed_connections;

  static constexpr auto fields() {
    using Field = circonus::MetricField<HttpMetrics>;
    return std::array{
        Field{"successful_requests", &HttpMetrics::successful_requests},
        Field{"failed_requests", &HttpMetrics::failed_requests},
        Field{"open_connections", &HttpMetrics::open_connections},
        Field{"eof_connections", &HttpMetrics::eof_connections},
        Field{"closed_connections", &HttpMetrics::closed_connections},
    };
  }
};

// The process-wide counters; linking this accessor also registers them (see
// circonus/src/registered_metric.hpp).
HttpMetrics& http_metrics();

}  // namespace zv::service::httpd
