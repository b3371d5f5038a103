#pragma once

#include <array>
#include <string_view>

#include "circonus/src/gauge_metric.hpp"
#include "circonus/src/metrics_group.hpp"

namespace zanvil::alerts {

// PassMetrics: the metrics group of a loop that has nothing to count but its passes: the
// seconds since its last completed pass. The promotion and retention loops each have one.
struct PassMetrics {
  zv::circonus::SinceGauge seconds_since_last_pass;  // marked after each completed pass

  static constexpr auto fields() {
    using Field = zv::circonus::MetricField<PassMetrics>;
    return std::array{
        Field{"seconds_since_last_pass", &PassMetrics::seconds_since_last_pass},
    };
  }
};

inline constexpr std::string_view kPromotionMetricsKey =
    "zanvil_alerts_notification_promotion_loop";
inline constexpr std::string_view kRetentionMetricsKey = "zanvil_alerts_retention_loop";

// The process-wide gauges of the promotion loop and of the retention loop, registered with the
// metrics registry.
PassMetrics& promotion_metrics();
PassMetrics& retention_metrics();

}  // namespace zanvil::alerts
