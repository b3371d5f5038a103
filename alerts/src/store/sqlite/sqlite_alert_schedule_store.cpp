#include "alerts/src/store/sqlite/sqlite_alert_schedule_store.hpp"

#include <optional>
#include <string_view>
#include <utility>

#include "alerts/src/store/next_not_excluded.hpp"
#include "alerts/src/store/sqlite/bound_id_list.hpp"
#include "alerts/src/store/sqlite/due_time_sql.hpp"
#include "alerts/src/store/sqlite/rowid_batches.hpp"
#include "alerts/src/store/stored_times_sql.hpp"
#include "service/src/database/bind_values.hpp"
#include "service/src/database/cached_statement.hpp"
#include "service/src/database/database_errors.hpp"
#include "service/src/database/transaction.hpp"

#include <SQLiteCpp/Column.h>
#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>
#include <fmt/format.h>

namespace zanvil::alerts::store::sqlite {
namespace {

using zv::service::CachedStatement;

// The in-flight ids are one bound list (bound_id_list.hpp): SQLite turns it into a temporary
// index once per run, and the statement text, prepared once per connection, never changes.
// The loops are pinned universes -> projects -> alerts (CROSS JOIN is SQLite's inner join
// with a fixed loop order): the outer loop then already yields the universe order, only each
// universe's due alerts are sorted by random(), and the alerts are read from a covering index
// by project instead of being looked up one by one.
const std::string kBatchByCondition = fmt::format(
    "SELECT universes.name, alerts.id, universes.id FROM universes "
    "CROSS JOIN projects ON universes.id = projects.universe_id "
    "CROSS JOIN alerts ON projects.id = alerts.project_id "
    "WHERE {} AND alerts.id NOT IN ({}) AND alerts.enabled = true "
    "ORDER BY universes.id, random()",
    due_condition_sql(), kBoundIdListRows);

}  // namespace

// The second branch runs only when the first finds nothing. Both are ranges of the index on
// (universe_id, next_due, id). A NULL resume point leaves only the second branch.
const std::string kDueAlertProbe =
    "SELECT id, next_due FROM (SELECT id, next_due FROM alerts WHERE universe_id = ?1 AND "
    "next_due <= ?2 AND (next_due, id) > (?3, ?4) ORDER BY next_due, id LIMIT 1) "
    "UNION ALL "
    "SELECT id, next_due FROM (SELECT id, next_due FROM alerts WHERE universe_id = ?1 AND "
    "next_due <= ?2 ORDER BY next_due, id LIMIT 1) "
    "LIMIT 1";

namespace {

const std::string kForgetParameters = "DELETE FROM alert_due_parameters";
const std::string kRecordParameters =
    "INSERT INTO alert_due_parameters (max_linear_backoff_iters, max_evaluation_interval, "
    "jitter_multiplier) VALUES (?, ?, ?)";
const std::string kFillAll =
    "UPDATE alerts SET next_due = " + stored_due_time_sql({}) + " WHERE rowid > ? AND rowid <= ?";
const std::string kFillUnset = kFillAll + " AND next_due IS NULL AND enabled";
constexpr std::int64_t kFillBatch = 10'000;

std::optional<DueTimeParameters> recorded_parameters(SQLite::Database& conn) {
  CachedStatement query(conn, stored_times_sql::kRecordedDueParameters);
  if (!query->executeStep()) {
    return std::nullopt;
  }
  return DueTimeParameters{.max_linear_backoff_iters = query->getColumn(0).getInt(),
                           .max_evaluation_interval = query->getColumn(1).getDouble(),
                           .jitter_multiplier = query->getColumn(2).getDouble()};
}

// Stored due times answer the query only when every enabled alert has one, computed with the
// query's configuration.
bool due_times_usable(SQLite::Database& conn, const DueAlertsQuery& due) {
  const DueTimeParameters wanted{.max_linear_backoff_iters = due.max_linear_backoff_iters,
                                 .max_evaluation_interval = due.max_evaluation_interval,
                                 .jitter_multiplier = due.jitter_multiplier};
  if (recorded_parameters(conn) != wanted) {
    return false;
  }
  CachedStatement unset(conn, stored_times_sql::kAnyDueTimeUnset);
  return !unset->executeStep();
}

std::vector<SchedulerQueryResult> pick_by_condition(
    SQLite::Database& conn, const DueAlertsQuery& due,
    const std::unordered_set<std::string>& excluded) {
  CachedStatement query(conn, kBatchByCondition);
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
    picked.push_back({.universe = std::string(universe),
                      .id = query->getColumn(1).getString(),
                      .universe_id = query->getColumn(2).getString(),
                      .next_due = std::nullopt});
  }
  return picked;
}

// The universe's next due alert after `from` in (next_due, id) order, wrapping to its first;
// nullopt when it has none.
std::optional<ResumePoint> probe(CachedStatement& query, const std::string& universe_id, double now,
                                 const std::optional<ResumePoint>& from) {
  query->reset();
  zv::service::bind_values(*query, universe_id, now);
  if (from) {
    zv::service::bind_value(*query, 3, from->next_due);
    zv::service::bind_value(*query, 4, from->id);
  } else {
    zv::service::bind_value(*query, 3, std::nullopt);
    zv::service::bind_value(*query, 4, std::nullopt);
  }
  if (!query->executeStep()) {
    return std::nullopt;
  }
  return ResumePoint{.next_due = query->getColumn(1).getDouble(),
                     .id = query->getColumn(0).getString()};
}

// The first due alert of the universe after its resume point that is not excluded.
zv::Result<std::optional<ResumePoint>> next_of_universe(
    CachedStatement& query, const std::string& universe_id, double now, const ResumePoints& resume,
    const std::unordered_set<std::string>& excluded) {
  return next_not_excluded(
      resume_point_of(resume, universe_id),
      [&](const std::optional<ResumePoint>& from) {
        return zv::service::catch_sqlite([&] { return probe(query, universe_id, now, from); });
      },
      [](const ResumePoint& point) -> const std::string& { return point.id; }, excluded);
}

zv::Result<std::vector<SchedulerQueryResult>> pick_by_due_times(
    SQLite::Database& conn, double now, const ResumePoints& resume,
    const std::unordered_set<std::string>& excluded) {
  std::vector<std::pair<std::string, std::string>> universes;
  {
    CachedStatement list(conn, stored_times_sql::kUniverseIdsAndNames);
    while (list->executeStep()) {
      universes.emplace_back(list->getColumn(0).getString(), list->getColumn(1).getString());
    }
  }
  std::vector<SchedulerQueryResult> picked;
  CachedStatement query(conn, kDueAlertProbe);
  for (auto& [id, name] : universes) {
    if (auto found = ZV_TRY(next_of_universe(query, id, now, resume, excluded))) {
      picked.push_back({.universe = std::move(name),
                        .id = std::move(found->id),
                        .universe_id = std::move(id),
                        .next_due = found->next_due});
    }
  }
  return picked;
}

zv::Result<void> write_parameters(SQLite::Database& conn, const DueTimeParameters& parameters) {
  return zv::service::with_transaction(
      conn, zv::service::TransactionBehavior::Immediate,
      [&](SQLite::Database& tx) -> zv::Result<void> {
        CachedStatement forget(tx, kForgetParameters);
        forget->exec();
        CachedStatement record(tx, kRecordParameters);
        zv::service::bind_values(*record, parameters.max_linear_backoff_iters,
                                 parameters.max_evaluation_interval, parameters.jitter_multiplier);
        record->exec();
        return {};
      });
}

zv::Result<void> forget_parameters(SQLite::Database& conn) {
  return zv::service::catch_sqlite([&] {
    CachedStatement forget(conn, kForgetParameters);
    forget->exec();
  });
}

}  // namespace

zv::Result<std::vector<SchedulerQueryResult>> SqliteAlertScheduleStore::due_alerts_one_per_universe(
    const DueAlertsQuery& due, const std::unordered_set<std::string>& excluded,
    const ResumePoints& resume) const {
  auto conn = ZV_TRY(pool_->get_sqlite_conn());
  return zv::service::with_transaction(
      *conn, zv::service::TransactionBehavior::Deferred,
      [&](SQLite::Database& tx) -> zv::Result<std::vector<SchedulerQueryResult>> {
        if (!due_times_usable(tx, due)) {
          return pick_by_condition(tx, due, excluded);
        }
        return pick_by_due_times(tx, due.now, resume, excluded);
      });
}

zv::Result<std::vector<SchedulerQueryResult>> SqliteAlertScheduleStore::due_alerts_by_condition(
    const DueAlertsQuery& due, const std::unordered_set<std::string>& excluded) const {
  auto conn = ZV_TRY(pool_->get_sqlite_conn());
  return zv::service::catch_sqlite([&] { return pick_by_condition(*conn, due, excluded); });
}

zv::Result<std::int64_t> SqliteAlertScheduleStore::fill_due_times(
    const DueTimeParameters& parameters, const FillProgress& progress) const {
  auto conn = ZV_TRY(pool_->get_writer_conn());
  const bool same =
      ZV_TRY(zv::service::catch_sqlite([&] { return recorded_parameters(*conn) == parameters; }));
  if (!same) {
    // Until every row is computed again, no stored due time is used.
    ZV_TRY(forget_parameters(*conn));
  }
  const RowidBatches batches{
      .table = "alerts",
      .update = same ? kFillUnset : kFillAll,
      .selects = same ? stored_times_sql::kDueTimeUnset : "1",
      .batch_rows = kFillBatch,
  };
  const std::int64_t filled = ZV_TRY(update_in_rowid_batches(
      *conn, batches,
      [&](SQLite::Statement& update) {
        zv::service::bind_values(update, parameters.max_linear_backoff_iters,
                                 parameters.max_evaluation_interval, parameters.jitter_multiplier,
                                 parameters.jitter_multiplier);
        return 5;
      },
      progress));
  ZV_TRY(write_parameters(*conn, parameters));
  return filled;
}

}  // namespace zanvil::alerts::store::sqlite
