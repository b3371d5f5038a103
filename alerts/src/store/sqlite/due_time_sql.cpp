/*
 * Builds the SQL text of the due-time and eligible-time formulas by formatting operand strings
 * into fixed expressions. The two conditions are built once, on first call.
 */
#include "alerts/src/store/sqlite/due_time_sql.hpp"

#include <fmt/format.h>

namespace zanvil::alerts::store::sqlite {

std::string due_time_sql(const DueTimeOperands& o) {
  // For example, with 0 failures, a bound of 5, a period of 60, a max of 300, a factor of 1 and
  // jitter 0.2, the result is last_evaluated + 1 * 60 * (0.2 + 0.4) = last_evaluated + 36.
  return fmt::format("{} + min({} + 1, {}) * min({}, {}) * ({} * {} + (1.0 - {}) * 0.5)",
                     o.last_evaluated, o.consecutive_failures, o.backoff_bound, o.query_period,
                     o.max_interval, o.scale_factor, o.jitter, o.jitter);
}

const std::string& due_condition_sql() {
  static const std::string sql = due_time_sql({}) + " <= ?";
  return sql;
}

DueTimeOperands with_recorded_parameters(DueTimeOperands operands) {
  operands.backoff_bound = kRecordedBackoffBound;
  operands.max_interval = kRecordedMaxInterval;
  operands.jitter = kRecordedJitter;
  return operands;
}

std::string stored_due_time_sql(const DueTimeOperands& operands) {
  // CASE without ELSE yields NULL for a disabled alert.
  return fmt::format("CASE WHEN {} THEN {} END", operands.enabled, due_time_sql(operands));
}

std::string eligible_time_sql(const EligibleTimeOperands& o) {
  // For example, with 2 transient and 1 permanent errors, 10 seconds per error, a cap of 60 and a
  // factor of 2, the result is last_tried_at + min(30, 60) * 2 = last_tried_at + 60.
  return fmt::format("{} + min(({} + {}) * {}, {}) * {}", o.last_tried_at, o.transient_errors,
                     o.permanent_errors, o.seconds_per_error, o.max_backoff, o.scale_factor);
}

EligibleTimeOperands with_recorded_backoff(EligibleTimeOperands operands) {
  operands.seconds_per_error = kRecordedSecondsPerError;
  operands.max_backoff = kRecordedMaxBackoff;
  return operands;
}

const std::string& eligible_condition_sql() {
  static const std::string sql = eligible_time_sql({}) + " < ?";
  return sql;
}

}  // namespace zanvil::alerts::store::sqlite
