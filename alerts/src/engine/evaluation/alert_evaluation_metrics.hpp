#pragma once

#include <array>

#include "circonus/src/metrics_group.hpp"
#include "circonus/src/u64_metric.hpp"

namespace zanvil::alerts {

// AlertEvaluationMetrics: the evaluation loop's counters, reported as the metrics group
// "zanvil_alerts_alert_evaluation_loop".
struct AlertEvaluationMetrics {
  zv::circonus::U64Metric scheduled_evaluations;    // alerts in each non-empty batch
  zv::circonus::U64Metric scheduled_batches;        // non-empty batches
  zv::circonus::U64Metric successful_evaluations;   // evaluations recorded without error
  zv::circonus::U64Metric failed_evaluations;       // evaluations recorded with an error
  zv::circonus::U64Metric successful_crdb_queries;  // queries whose answer was parsed
  zv::circonus::U64Metric failed_crdb_queries;      // queries that failed to send, read or parse
  zv::circonus::U64Metric unrecorded_errors;        // evaluations that left no record at all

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
    };
  }
};

inline constexpr std::string_view kAlertEvaluationMetricsKey =
    "zanvil_alerts_alert_evaluation_loop";

// The process-wide counters of the evaluation loop, registered with the metrics registry.
AlertEvaluationMetrics& alert_evaluation_metrics();

}  // namespace zanvil::alerts
