#pragma once

#include <string>
#include <string_view>

// The SQL expression of an alert's stored due time on PostgreSQL: the same arithmetic, in the
// same order, as the SQLite store's, so both stores compute the same double for the same row.
namespace zanvil::alerts::store::postgresql {

// PgDueTimeOperands: what stands in the due time expression for each of its inputs; the
// scheduler parameters default to those recorded with the stored due times.
struct PgDueTimeOperands {
  std::string_view enabled = "alerts.enabled";
  std::string_view last_evaluated = "alerts.last_evaluated";
  std::string_view consecutive_failures = "alerts.consecutive_failures";
  std::string_view query_period = "alerts.query_period";
  std::string_view scale_factor = "alerts.scheduling_scale_factor";
  std::string_view backoff_bound = "(SELECT max_linear_backoff_iters FROM alert_due_parameters)";
  std::string_view max_interval = "(SELECT max_evaluation_interval FROM alert_due_parameters)";
  std::string_view jitter = "(SELECT jitter_multiplier FROM alert_due_parameters)";
};

// last_evaluated + least(failures + 1, bound) * least(period, max) * (factor * J + (1.0 - J) *
// 0.5) for an enabled alert, NULL for a disabled one. With no parameters recorded it is NULL as
// on SQLite: LEAST skips a NULL where SQLite's min does not, but the jitter term is NULL then too.
std::string pg_stored_due_time_sql(const PgDueTimeOperands& operands);

}  // namespace zanvil::alerts::store::postgresql
