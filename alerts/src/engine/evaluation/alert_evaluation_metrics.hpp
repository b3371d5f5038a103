#pragma once

#include <array>

#include "circonus/src/gauge_metric.hpp"
#include "circonus/src/metrics_group.hpp"
#include "circonus/src/u64_metric.hpp"

namespace zanvil::alerts {

// AlertEvaluationMetrics: the evaluation loop's counters, then its gauges, reported as the
// metrics group "zanvil_alerts_alert_evaluation_loop".
struct AlertEvaluationMetrics {
  zv::circonus::U64Metric scheduled_evaluations;     // alerts in each non-empty batch
  zv::circonus::U64Metric scheduled_batches;         // non-empty batches
  zv::circonus::U64Metric successful_evaluations;    // evaluations recorded without error
  zv::circonus::U64Metric failed_evaluations;        // evaluations recorded with an error
  zv::circonus::U64Metric successful_crdb_queries;   // queries whose answer was parsed
  zv::circonus::U64Metric failed_crdb_queries;       // queries that failed to send, read or parse
  zv::circonus::U64Metric unrecorded_errors;         // evaluations that left no record at all
  zv::circonus::GaugeMetric overdue_seconds;         // how long the most overdue alert is due
  zv::circonus::GaugeMetric due_alerts;              // due alerts not yet handed to a worker
  zv::circonus::SinceGauge seconds_since_last_pass;  // marked after each completed pass

  static constexpr auto fields() {
    using Field = zv::circonus::MetricField<AlertEvaluationMetrics>;
    return std::array{
        Field{"scheduled_evaluations", &AlertEvaluationMetrics::scheduled_evaluations},
        Field{"scheduled_batches", &AlertEvaluationMetrics::scheduled_batches},
        Field{"successful_evaluations", &AlertEvaluationMetrics::successful_evaluations},
        Field{"failed_evaluations", &AlertEvaluationMetrics::failed_evaluations},
        Field{"successful_crdb_queries", &AlertEvaluationMetrics::successful_crdb_queries},
        Field{"failed_crdb_queries", &AlertEvaluationMetrics::failed_crdb_queries},
        Field{"unrecorded_errors", &AlertEvaluationMetrics::unrecorded_errors},
        Field{"overdue_seconds", &AlertEvaluationMetrics::overdue_seconds},
        Field{"due_alerts", &AlertEvaluationMetrics::due_alerts},
        Field{"seconds_since_last_pass", &AlertEvaluationMetrics::seconds_since_last_pass},
    };
  }
};

inline constexpr std::string_view kAlertEvaluationMetricsKey =
    "zanvil_alerts_alert_evaluation_loop";

// The process-wide counters of the evaluation loop, registered with the metrics registry.
AlertEvaluationMetrics& alert_evaluation_metrics();

}  // namespace zanvil::alerts
