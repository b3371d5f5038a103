/*
 * Builds the text of the due-time and eligible-time expressions by pasting each operand into a
 * fixed formula, and caches the two scheduler conditions built from bound parameters. The stored
 * columns, the literal conditions and the fill statements share these formulas, so a change here
 * changes every caller's arithmetic together.
 */
#include "alerts/src/store/postgresql/pg_due_time_sql.hpp"

#include <fmt/format.h>

namespace zanvil::alerts::store::postgresql {

std::string pg_due_time_sql(const PgDueTimeOperands& o) {
  return fmt::format("{} + LEAST({} + 1, {}) * LEAST({}, {}) * ({} * {} + (1.0 - {}) * 0.5)",
                     o.last_evaluated, o.consecutive_failures, o.backoff_bound, o.query_period,
                     o.max_interval, o.scale_factor, o.jitter, o.jitter);
}

std::string pg_stored_due_time_sql(const PgDueTimeOperands& operands) {
  return fmt::format("CASE WHEN {} THEN {} END", operands.enabled, pg_due_time_sql(operands));
}

const std::string& pg_due_condition_sql() {
  // Built once on the first call and kept for the life of the process, so the returned reference
  // stays valid; $4 follows the three parameters that kBoundDueTimeParameters uses.
  static const std::string sql =
      pg_due_time_sql(kBoundDueTimeParameters) + " <= $4::double precision";
  return sql;
}

std::string pg_eligible_time_sql(const PgEligibleTimeOperands& o) {
  return fmt::format("{} + LEAST(({} + {}) * {}, {}) * {}", o.last_tried_at, o.transient_errors,
                     o.permanent_errors, o.seconds_per_error, o.max_backoff, o.scale_factor);
}

const std::string& pg_eligible_condition_sql() {
  static const std::string sql = pg_eligible_time_sql(kBoundBackoff) + " < $3::double precision";
  return sql;
}

}  // namespace zanvil::alerts::store::postgresql
