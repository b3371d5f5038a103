#pragma once

#include <string>
#include <string_view>

// The SQL expressions of an alert's due time and of a delivery row's eligible time on
// PostgreSQL: the same arithmetic, in the same order, as the SQLite store's, so both stores
// compute the same double for the same row. One text serves the scheduler's literal condition,
// the stored columns and the start-up fill, each with its own operands.
namespace zanvil::alerts::store::postgresql {

// PgDueTimeOperands: what stands in the due time expression for each of its inputs; the
// scheduler parameters default to those recorded with the stored due times.
struct PgDueTimeOperands {
  std::string_view enabled = "alerts.enabled";  // only for the stored due time
  std::string_view last_evaluated = "alerts.last_evaluated";
  std::string_view consecutive_failures = "alerts.consecutive_failures";
  std::string_view query_period = "alerts.query_period";
  std::string_view scale_factor = "alerts.scheduling_scale_factor";
  std::string_view backoff_bound = "(SELECT max_linear_backoff_iters FROM alert_due_parameters)";
  std::string_view max_interval = "(SELECT max_evaluation_interval FROM alert_due_parameters)";
  std::string_view jitter = "(SELECT jitter_multiplier FROM alert_due_parameters)";
};

// The operands of a due time computed with parameters bound by the caller: $1 the back-off
// bound, $2 the longest interval, $3 the jitter weight.
inline constexpr PgDueTimeOperands kBoundDueTimeParameters{
    .backoff_bound = "$1::bigint",
    .max_interval = "$2::double precision",
    .jitter = "$3::double precision",
};

// last_evaluated + least(failures + 1, bound) * least(period, max) * (factor * J + (1.0 - J) *
// 0.5). With no parameters recorded it is NULL as on SQLite: LEAST skips a NULL where SQLite's
// min does not, but the jitter term is NULL then too.
std::string pg_due_time_sql(const PgDueTimeOperands& operands);

// The stored due time: the expression for an enabled alert, NULL for a disabled one.
std::string pg_stored_due_time_sql(const PgDueTimeOperands& operands);

// The due condition: the expression over the alert's columns with kBoundDueTimeParameters, then
// "<= $4" for now.
const std::string& pg_due_condition_sql();

// PgEligibleTimeOperands: what stands in a delivery row's eligible time for each input; the
// back-off constants default to those recorded with the stored eligible times.
struct PgEligibleTimeOperands {
  std::string_view last_tried_at = "pending_notification_targets.last_tried_at";
  std::string_view transient_errors = "pending_notification_targets.transient_error_count";
  std::string_view permanent_errors = "pending_notification_targets.permanent_error_count";
  std::string_view scale_factor = "pending_notification_targets.scheduling_scale_factor";
  std::string_view seconds_per_error =
      "(SELECT seconds_per_error FROM delivery_backoff_parameters)";
  std::string_view max_backoff = "(SELECT max_backoff_seconds FROM delivery_backoff_parameters)";
};

// The operands of an eligible time computed with constants bound by the caller: $1 the seconds
// per error, $2 the longest back-off.
inline constexpr PgEligibleTimeOperands kBoundBackoff{
    .seconds_per_error = "$1::double precision",
    .max_backoff = "$2::double precision",
};

// last_tried_at + least((transient + permanent) * per error, cap) * factor. With no constants
// recorded both arguments of LEAST are NULL, and so is the time, as on SQLite.
std::string pg_eligible_time_sql(const PgEligibleTimeOperands& operands);

// The eligibility condition: the expression over the row's columns with kBoundBackoff, then
// "< $3" for the time.
const std::string& pg_eligible_condition_sql();

}  // namespace zanvil::alerts::store::postgresql
