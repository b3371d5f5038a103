#pragma once

#include <string>
#include <string_view>

// The SQL expressions of an alert's due time and of a delivery row's eligible time. One text
// serves the scheduler's literal condition, the stored columns and the start-up fill, each
// with its own operands, so that a stored time is exactly what the condition computes.
namespace zanvil::alerts::store::sqlite {

// DueTimeOperands: what stands in the due time expression for each of its inputs.
struct DueTimeOperands {
  std::string_view enabled = "alerts.enabled";  // only for the stored due time
  std::string_view last_evaluated = "alerts.last_evaluated";
  std::string_view consecutive_failures = "alerts.consecutive_failures";
  std::string_view query_period = "alerts.query_period";
  std::string_view scale_factor = "alerts.scheduling_scale_factor";
  std::string_view backoff_bound = "?";
  std::string_view max_interval = "?";
  std::string_view jitter = "?";  // used twice
};

// The operands of a due time computed with the recorded parameters; the alert's own inputs
// stay columns unless the caller names other operands for them.
DueTimeOperands with_recorded_parameters(DueTimeOperands operands = {});

// The scheduler parameters as recorded with the stored due times (alert_due_parameters); NULL
// when none are recorded, which makes the whole expression NULL.
inline constexpr std::string_view kRecordedBackoffBound =
    "(SELECT max_linear_backoff_iters FROM alert_due_parameters)";
inline constexpr std::string_view kRecordedMaxInterval =
    "(SELECT max_evaluation_interval FROM alert_due_parameters)";
inline constexpr std::string_view kRecordedJitter =
    "(SELECT jitter_multiplier FROM alert_due_parameters)";

// last_evaluated + min(failures + 1, bound) * min(period, max) * (factor * J + (1.0 - J) * 0.5)
std::string due_time_sql(const DueTimeOperands& operands);

// The due condition: the expression over the alert's columns, then "<= ?" for now. Bound: the
// back-off bound, the longest interval, the jitter weight twice, and now.
const std::string& due_condition_sql();

// The stored due time: the expression for an enabled alert, NULL for a disabled one.
std::string stored_due_time_sql(const DueTimeOperands& operands);

// EligibleTimeOperands: what stands in a delivery row's eligible time for each input.
struct EligibleTimeOperands {
  std::string_view last_tried_at = "pending_notification_targets.last_tried_at";
  std::string_view transient_errors = "pending_notification_targets.transient_error_count";
  std::string_view permanent_errors = "pending_notification_targets.permanent_error_count";
  std::string_view scale_factor = "pending_notification_targets.scheduling_scale_factor";
  std::string_view seconds_per_error = "?";
  std::string_view max_backoff = "?";
};

// The back-off constants as recorded with the stored eligible times (delivery_backoff_parameters).
inline constexpr std::string_view kRecordedSecondsPerError =
    "(SELECT seconds_per_error FROM delivery_backoff_parameters)";
inline constexpr std::string_view kRecordedMaxBackoff =
    "(SELECT max_backoff_seconds FROM delivery_backoff_parameters)";

// The operands of an eligible time computed with the recorded constants.
EligibleTimeOperands with_recorded_backoff(EligibleTimeOperands operands = {});

// last_tried_at + min((transient + permanent) * per error, cap) * factor
std::string eligible_time_sql(const EligibleTimeOperands& operands);

// The eligibility condition: the expression over the row's columns, then "< ?" for the time.
// Bound: seconds per error, the cap, and the time.
const std::string& eligible_condition_sql();

}  // namespace zanvil::alerts::store::sqlite
