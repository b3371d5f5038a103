#include "alerts/src/store/postgresql/pg_due_time_sql.hpp"

#include <fmt/format.h>

namespace zanvil::alerts::store::postgresql {

std::string pg_stored_due_time_sql(const PgDueTimeOperands& o) {
  return fmt::format(
      "CASE WHEN {} THEN {} + LEAST({} + 1, {}) * LEAST({}, {}) * ({} * {} + (1.0 - {}) * 0.5) "
      "END",
      o.enabled, o.last_evaluated, o.consecutive_failures, o.backoff_bound, o.query_period,
      o.max_interval, o.scale_factor, o.jitter, o.jitter);
}

}  // namespace zanvil::alerts::store::postgresql
