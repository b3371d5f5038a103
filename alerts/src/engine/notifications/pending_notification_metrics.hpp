#pragma once

#include <array>
#include <string_view>

#include "circonus/src/gauge_metric.hpp"
#include "circonus/src/metrics_group.hpp"
#include "circonus/src/u64_metric.hpp"

namespace zanvil::alerts {

// PendingNotificationMetrics: the delivery loop's counters, then its gauges, reported as the
// metrics group "zanvil_alerts_pending_notification_loop".
struct PendingNotificationMetrics {
  zv::circonus::U64Metric scheduled_notifications;   // delivery rows in each non-empty batch
  zv::circonus::U64Metric scheduled_batches;         // non-empty batches
  zv::circonus::U64Metric successful_notifications;  // deliveries whose command succeeded
  zv::circonus::U64Metric failed_notifications;      // rows completed with their last error
  zv::circonus::U64Metric transient_errors;          // attempts that failed worth a retry
  zv::circonus::U64Metric unrecorded_errors;         // attempts whose outcome left no record
  zv::circonus::GaugeMetric pending_deliveries;      // delivery rows not completed yet
  zv::circonus::SinceGauge seconds_since_last_pass;  // marked after each completed pass

  static constexpr auto fields() {
    using Field = zv::circonus::MetricField<PendingNotificationMetrics>;
    return std::array{
        Field{"scheduled_notifications", &PendingNotificationMetrics::scheduled_notifications},
        Field{"scheduled_batches", &PendingNotificationMetrics::scheduled_batches},
        Field{"successful_notifications", &PendingNotificationMetrics::successful_notifications},
        Field{"failed_notifications", &PendingNotificationMetrics::failed_notifications},
        Field{"transient_errors", &PendingNotificationMetrics::transient_errors},
        Field{"unrecorded_errors", &PendingNotificationMetrics::unrecorded_errors},
        Field{"pending_deliveries", &PendingNotificationMetrics::pending_deliveries},
        Field{"seconds_since_last_pass", &PendingNotificationMetrics::seconds_since_last_pass},
    };
  }
};

inline constexpr std::string_view kPendingNotificationMetricsKey =
    "zanvil_alerts_pending_notification_loop";

// The process-wide counters of the delivery loop, registered with the metrics registry.
PendingNotificationMetrics& pending_notification_metrics();

}  // namespace zanvil::alerts
