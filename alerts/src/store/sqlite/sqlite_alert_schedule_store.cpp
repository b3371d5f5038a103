#include "alerts/src/store/sqlite/sqlite_alert_schedule_store.hpp"

#include <string_view>

#include "alerts/src/store/sqlite/bound_id_list.hpp"
#include "service/src/database/bind_values.hpp"
#include "service/src/database/cached_statement.hpp"
#include "service/src/database/database_errors.hpp"

#include <SQLiteCpp/Column.h>
#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>
#include <fmt/format.h>

namespace zanvil::alerts::store::sqlite {
namespace {

// The in-flight ids are one bound list (bound_id_list.hpp): SQLite turns it into a temporary
// index once per run, and the statement text, prepared once per connection, never changes.
// The loops are pinned universes -> projects -> alerts (CROSS JOIN is SQLite's inner join
// with a fixed loop order): the outer loop then already yields the universe order, only each
// universe's due alerts are sorted by random(), and the alerts are read from a covering index
// by project instead of being looked up one by one.
const std::string kBatchQuery = fmt::format(
    "SELECT universes.name, alerts.id FROM universes "
    "CROSS JOIN projects ON universes.id = projects.universe_id "
    "CROSS JOIN alerts ON projects.id = alerts.project_id "
    "WHERE {} AND alerts.id NOT IN ({}) AND alerts.enabled = true "
    "ORDER BY universes.id, random()",
    kDueCondition, kBoundIdListRows);

}  // namespace

zv::Result<std::vector<SchedulerQueryResult>> SqliteAlertScheduleStore::due_alerts_one_per_universe(
    const DueAlertsQuery& due, const std::unordered_set<std::string>& excluded) const {
  auto conn = ZV_TRY(pool_->get_sqlite_conn());
  return zv::service::catch_sqlite([&] {
    zv::service::CachedStatement query(*conn, kBatchQuery);
    zv::service::bind_values(*query, due.max_linear_backoff_iters, due.max_evaluation_interval,
                             due.jitter_multiplier, due.jitter_multiplier, due.now,
                             bound_id_list(excluded));
    // Rows come grouped by universe in random order within each group, so the first row of a
    // group is a random due alert of that universe; the rest are stepped over unread.
    std::vector<SchedulerQueryResult> picked;
    while (query->executeStep()) {
      const SQLite::Column column = query->getColumn(0);
      const std::string_view universe(column.getText(), column.getBytes());
      if (!picked.empty() && picked.back().universe == universe) {
        continue;
      }
      picked.push_back({std::string(universe), query->getColumn(1).getString()});
    }
    return picked;
  });
}

}  // namespace zanvil::alerts::store::sqlite
