/*
 * Counts the work waiting for the loops, one pooled connection per call: enabled alerts due by a
 * given time, with the earliest of their due times, and all pending delivery rows.
 */
#include "alerts/src/store/postgresql/postgresql_loop_backlog_store.hpp"

#include <string_view>

#include "service/src/database/postgresql/pg_connection.hpp"

namespace zanvil::alerts::store::postgresql {
namespace {

using zv::service::postgresql::PgParams;
using zv::service::postgresql::PgResult;

// A disabled alert has no stored due time, so the condition on next_due alone leaves it out.
constexpr std::string_view kDueAlerts =
    "SELECT count(*), min(next_due) FROM alerts WHERE next_due <= $1 AND enabled";
constexpr std::string_view kPendingDeliveries = "SELECT count(*) FROM pending_notification_targets";

}  // namespace

zv::Result<DueAlerts> PostgresqlLoopBacklogStore::due_alerts(double now) const {
  auto conn = ZV_TRY(pool_->get());
  const PgResult counted = ZV_TRY(conn->execute(kDueAlerts, PgParams().real(now)));
  DueAlerts due;
  due.count = ZV_TRY(counted.integer(0, 0));
  // min() over no rows is NULL, so earliest_due stays unset when nothing is due.
  if (!counted.is_null(0, 1)) {
    due.earliest_due = ZV_TRY(counted.real(0, 1));
  }
  return due;
}

zv::Result<std::int64_t> PostgresqlLoopBacklogStore::pending_deliveries() const {
  auto conn = ZV_TRY(pool_->get());
  const PgResult counted = ZV_TRY(conn->execute(kPendingDeliveries));
  // count(*) without GROUP BY yields one row even on an empty table, so row 0 always exists.
  return counted.integer(0, 0);
}

}  // namespace zanvil::alerts::store::postgresql
