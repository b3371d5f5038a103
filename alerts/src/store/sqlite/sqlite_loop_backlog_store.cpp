/*
 * Counts the alert loops' backlog in SQLite: how many enabled alerts are due by a given time, with
 * the earliest due time among them, and how many delivery rows are still pending. Each call takes
 * a read connection from the pool and runs one cached statement inside catch_sqlite, so a SQLite
 * exception comes back as a failed result.
 */
#include "alerts/src/store/sqlite/sqlite_loop_backlog_store.hpp"

#include <string>

#include "service/src/database/bind_values.hpp"
#include "service/src/database/cached_statement.hpp"
#include "service/src/database/database_errors.hpp"

#include <SQLiteCpp/Column.h>
#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>

namespace zanvil::alerts::store::sqlite {
namespace {

// A disabled alert has no stored due time, so the condition on next_due alone leaves it out.
const std::string kDueAlerts =
    "SELECT COUNT(*), MIN(next_due) FROM alerts WHERE next_due <= ? AND enabled";
const std::string kPendingDeliveries = "SELECT COUNT(*) FROM pending_notification_targets";

}  // namespace

zv::Result<DueAlerts> SqliteLoopBacklogStore::due_alerts(double now) const {
  auto conn = ZV_TRY(pool_->get_sqlite_conn());
  return zv::service::catch_sqlite([&] {
    zv::service::CachedStatement query(*conn, kDueAlerts);
    zv::service::bind_values(*query, now);
    // An aggregate query without GROUP BY yields exactly one row, so the step's result is not
    // checked.
    query->executeStep();
    DueAlerts due{.count = query->getColumn(0).getInt64()};
    // MIN over no matching rows is NULL, so earliest_due stays unset when count is 0.
    if (!query->getColumn(1).isNull()) {
      due.earliest_due = query->getColumn(1).getDouble();
    }
    return due;
  });
}

zv::Result<std::int64_t> SqliteLoopBacklogStore::pending_deliveries() const {
  auto conn = ZV_TRY(pool_->get_sqlite_conn());
  return zv::service::catch_sqlite([&] {
    zv::service::CachedStatement query(*conn, kPendingDeliveries);
    query->executeStep();
    return query->getColumn(0).getInt64();
  });
}

}  // namespace zanvil::alerts::store::sqlite
