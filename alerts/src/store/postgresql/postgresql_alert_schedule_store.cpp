#include "alerts/src/store/postgresql/postgresql_alert_schedule_store.hpp"

#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "alerts/src/store/next_not_excluded.hpp"
#include "alerts/src/store/postgresql/pg_due_time_sql.hpp"
#include "alerts/src/store/postgresql/pg_keyset_batches.hpp"
#include "alerts/src/store/postgresql/pg_recorded_row.hpp"
#include "alerts/src/store/postgresql/pg_snapshot.hpp"
#include "alerts/src/store/sqlite/bound_id_list.hpp"
#include "alerts/src/store/stored_times_sql.hpp"

#include <fmt/format.h>

namespace zanvil::alerts::store::postgresql {
namespace {

using zv::service::postgresql::PgConnection;
using zv::service::postgresql::PgParams;
using zv::service::postgresql::PgResult;

// DISTINCT ON keeps the first row of each universe, and the rows of a universe come in random
// order: one random due alert per universe, in the universes' order. The in-flight ids are one
// bound JSON array, so the statement text, prepared once per connection, never changes.
const std::string kBatchByCondition = fmt::format(
    "SELECT DISTINCT ON (universes.id) universes.name, alerts.id, universes.id FROM universes "
    "INNER JOIN projects ON universes.id = projects.universe_id "
    "INNER JOIN alerts ON projects.id = alerts.project_id "
    "WHERE {} AND alerts.id NOT IN (SELECT json_array_elements_text($5::json)) AND "
    "alerts.enabled ORDER BY universes.id, random()",
    pg_due_condition_sql());

// One universe's first due alert after a resume point, else its first due alert, in (next_due,
// id) order. The second branch runs only when the first finds nothing; both are ranges of the
// index on (universe_id, next_due, id). A NULL resume point leaves only the second branch.
const std::string kDueAlertProbe =
    "(SELECT id, next_due FROM alerts WHERE universe_id = $1 AND next_due <= $2 AND "
    "(next_due, id) > ($3::double precision, $4::text) ORDER BY next_due, id LIMIT 1) "
    "UNION ALL "
    "(SELECT id, next_due FROM alerts WHERE universe_id = $1 AND next_due <= $2 "
    "ORDER BY next_due, id LIMIT 1) "
    "LIMIT 1";

constexpr std::string_view kParametersTable = "alert_due_parameters";
const std::string kRecordParameters =
    "INSERT INTO alert_due_parameters (max_linear_backoff_iters, max_evaluation_interval, "
    "jitter_multiplier) VALUES ($1, $2, $3)";
constexpr std::int64_t kFillBatch = 10'000;

PgParams& bind_parameters(PgParams& params, const DueTimeParameters& parameters) {
  return params.integer(parameters.max_linear_backoff_iters)
      .real(parameters.max_evaluation_interval)
      .real(parameters.jitter_multiplier);
}

zv::Result<std::optional<DueTimeParameters>> recorded_parameters(PgConnection& conn) {
  const PgResult recorded = ZV_TRY(conn.execute(stored_times_sql::kRecordedDueParameters));
  if (recorded.rows() == 0) {
    return std::nullopt;
  }
  const std::int64_t backoff = ZV_TRY(recorded.integer(0, 0));
  const double max_interval = ZV_TRY(recorded.real(0, 1));
  const double jitter = ZV_TRY(recorded.real(0, 2));
  return DueTimeParameters{.max_linear_backoff_iters = static_cast<std::int32_t>(backoff),
                           .max_evaluation_interval = max_interval,
                           .jitter_multiplier = jitter};
}

// Stored due times answer the query only when every enabled alert has one, computed with the
// query's configuration.
zv::Result<bool> due_times_usable(PgConnection& conn, const DueAlertsQuery& due) {
  const DueTimeParameters wanted{.max_linear_backoff_iters = due.max_linear_backoff_iters,
                                 .max_evaluation_interval = due.max_evaluation_interval,
                                 .jitter_multiplier = due.jitter_multiplier};
  if (ZV_TRY(recorded_parameters(conn)) != wanted) {
    return false;
  }
  const PgResult unset = ZV_TRY(conn.execute(stored_times_sql::kAnyDueTimeUnset));
  return unset.rows() == 0;
}

zv::Result<std::vector<SchedulerQueryResult>> pick_by_condition(
    PgConnection& conn, const DueAlertsQuery& due,
    const std::unordered_set<std::string>& excluded) {
  PgParams params;
  bind_parameters(params, {.max_linear_backoff_iters = due.max_linear_backoff_iters,
                           .max_evaluation_interval = due.max_evaluation_interval,
                           .jitter_multiplier = due.jitter_multiplier})
      .real(due.now)
      .text(sqlite::bound_id_list(excluded));
  const PgResult rows = ZV_TRY(conn.execute(kBatchByCondition, params));
  std::vector<SchedulerQueryResult> picked;
  for (int row = 0; row < rows.rows(); ++row) {
    picked.push_back({.universe = std::string(rows.text(row, 0)),
                      .id = std::string(rows.text(row, 1)),
                      .universe_id = std::string(rows.text(row, 2)),
                      .next_due = std::nullopt});
  }
  return picked;
}

// The universe's next due alert after `from` in (next_due, id) order, wrapping to its first;
// none when it has none.
zv::Result<std::optional<ResumePoint>> probe(PgConnection& conn, const std::string& universe_id,
                                             double now, const std::optional<ResumePoint>& from) {
  PgParams params;
  params.text(universe_id).real(now);
  if (from) {
    params.real(from->next_due).text(from->id);
  } else {
    params.null().null();
  }
  const PgResult found = ZV_TRY(conn.execute(kDueAlertProbe, params));
  if (found.rows() == 0) {
    return std::nullopt;
  }
  const double next_due = ZV_TRY(found.real(0, 1));
  return ResumePoint{.next_due = next_due, .id = std::string(found.text(0, 0))};
}

zv::Result<std::vector<SchedulerQueryResult>> pick_by_due_times(
    PgConnection& conn, double now, const ResumePoints& resume,
    const std::unordered_set<std::string>& excluded) {
  const PgResult universes = ZV_TRY(conn.execute(stored_times_sql::kUniverseIdsAndNames));
  std::vector<SchedulerQueryResult> picked;
  for (int row = 0; row < universes.rows(); ++row) {
    const std::string universe_id(universes.text(row, 0));
    std::optional<ResumePoint> found = ZV_TRY(next_not_excluded(
        resume_point_of(resume, universe_id),
        [&](const std::optional<ResumePoint>& from) { return probe(conn, universe_id, now, from); },
        [](const ResumePoint& point) -> const std::string& { return point.id; }, excluded));
    if (found) {
      picked.push_back({.universe = std::string(universes.text(row, 1)),
                        .id = std::move(found->id),
                        .universe_id = universe_id,
                        .next_due = found->next_due});
    }
  }
  return picked;
}

}  // namespace

zv::Result<std::vector<SchedulerQueryResult>>
PostgresqlAlertScheduleStore::due_alerts_one_per_universe(
    const DueAlertsQuery& due, const std::unordered_set<std::string>& excluded,
    const ResumePoints& resume) const {
  // One snapshot, as SQLite's read transaction gives: an alert written without its due time, or
  // a fill that forgets the parameters, between the check and the probes would otherwise leave
  // due alerts out of the probes' answers. A read-only snapshot never fails to serialize.
  return in_pg_snapshot(*pool_,
                        [&](PgConnection& conn) -> zv::Result<std::vector<SchedulerQueryResult>> {
                          if (!ZV_TRY(due_times_usable(conn, due))) {
                            return pick_by_condition(conn, due, excluded);
                          }
                          return pick_by_due_times(conn, due.now, resume, excluded);
                        });
}

zv::Result<std::int64_t> PostgresqlAlertScheduleStore::fill_due_times(
    const DueTimeParameters& parameters, const FillProgress& progress) const {
  auto conn = ZV_TRY(pool_->get());
  const bool same = ZV_TRY(recorded_parameters(*conn)) == parameters;
  if (!same) {
    // Until every row is computed again, no stored due time is used.
    ZV_TRY(forget_recorded_row(*conn, kParametersTable));
  }
  const PgKeysetBatches batches{
      .table = "alerts",
      .key = {{.name = "id", .type = "text"}},
      .set = "next_due = " + pg_stored_due_time_sql(kBoundDueTimeParameters),
      .changes = same ? "next_due IS NULL AND enabled" : "TRUE",
      .counts = same ? stored_times_sql::kDueTimeUnset : "TRUE",
      .batch_rows = kFillBatch,
  };
  PgParams leading;
  const std::int64_t filled = ZV_TRY(
      update_in_keyset_batches(*conn, batches, bind_parameters(leading, parameters), progress));
  PgParams recorded;
  ZV_TRY(replace_recorded_row(*conn, kParametersTable, kRecordParameters,
                              bind_parameters(recorded, parameters)));
  return filled;
}

}  // namespace zanvil::alerts::store::postgresql
