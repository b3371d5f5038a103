/*
 * Picks one pending delivery row per universe for the delivery scheduler, and fills the stored
 * next_eligible_at times the pick can use. pick_eligible_deliveries first checks, in one deferred
 * transaction, whether the stored times are usable. They are only when the recorded back-off
 * equals the caller's and no row lacks a time; otherwise it evaluates the back-off condition over
 * every row. fill_eligible_times recomputes the stored times in rowid batches and records the
 * back-off last. The single row of delivery_backoff_parameters is the shared state that ties the
 * fill to the pick.
 */
#include "alerts/src/store/sqlite/delivery_schedule.hpp"

#include <optional>
#include <utility>

#include "alerts/src/store/next_not_excluded.hpp"
#include "alerts/src/store/sqlite/due_time_sql.hpp"
#include "alerts/src/store/sqlite/rowid_batches.hpp"
#include "alerts/src/store/stored_times_sql.hpp"
#include "service/src/database/bind_values.hpp"
#include "service/src/database/cached_statement.hpp"
#include "service/src/database/database_errors.hpp"
#include "service/src/database/transaction.hpp"

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>
#include <fmt/format.h>

namespace zanvil::alerts::store::sqlite {

// The second branch runs only when the first finds nothing; both are ranges of the index on
// (universe_id, next_eligible_at, notification_id, target_id).
const std::string kEligibleRowProbe =
    "SELECT notification_id, target_id, next_eligible_at FROM (SELECT notification_id, "
    "target_id, next_eligible_at FROM pending_notification_targets WHERE universe_id = ?1 AND "
    "next_eligible_at < ?2 AND (next_eligible_at, notification_id, target_id) > (?3, ?4, ?5) "
    "ORDER BY next_eligible_at, notification_id, target_id LIMIT 1) "
    "UNION ALL "
    "SELECT notification_id, target_id, next_eligible_at FROM (SELECT notification_id, "
    "target_id, next_eligible_at FROM pending_notification_targets WHERE universe_id = ?1 AND "
    "next_eligible_at < ?2 ORDER BY next_eligible_at, notification_id, target_id LIMIT 1) "
    "LIMIT 1";

namespace {

using zv::service::CachedStatement;
using Row = ScheduledPendingNotificationTarget;

// Rows that meet the eligibility condition, each with its universe's name and id, ordered by
// universe and then randomly. Each universe's rows are therefore contiguous, and the one that
// represents it is a random eligible row.
const std::string kRowsByCondition =
    "SELECT universes.name, pending_notification_targets.target_id, "
    "pending_notification_targets.notification_id, universes.id FROM universes "
    "INNER JOIN projects ON universes.id = projects.universe_id "
    "INNER JOIN targets ON targets.project_id = projects.id "
    "INNER JOIN pending_notification_targets ON pending_notification_targets.target_id = "
    "targets.id WHERE " +
    eligible_condition_sql() + " ORDER BY universes.id, random()";

// With no recorded row, recorded_backoff gives nullopt, which never equals a caller's back-off, so
// every stored eligible time counts as unusable.
const std::string kForgetBackoff = "DELETE FROM delivery_backoff_parameters";
const std::string kRecordBackoff =
    "INSERT INTO delivery_backoff_parameters (seconds_per_error, max_backoff_seconds) "
    "VALUES (?, ?)";
// Recomputes next_eligible_at from the row's own columns. The two back-off values take the first
// two parameters, and the rowid range bounds the last two.
const std::string kFillAll =
    "UPDATE pending_notification_targets SET next_eligible_at = " + eligible_time_sql({}) +
    " WHERE rowid > ? AND rowid <= ?";
// When the recorded back-off still matches, existing times stay valid, so only rows with no time
// are computed.
const std::string kFillUnset = kFillAll + " AND next_eligible_at IS NULL";

// Nullopt when nothing is recorded; otherwise only the first row is read.
std::optional<DeliveryBackoff> recorded_backoff(SQLite::Database& conn) {
  CachedStatement query(conn, stored_times_sql::kRecordedBackoff);
  if (!query->executeStep()) {
    return std::nullopt;
  }
  return DeliveryBackoff{.seconds_per_error = query->getColumn(0).getDouble(),
                         .max_backoff_seconds = query->getColumn(1).getDouble()};
}

// A stored NULL time never satisfies "next_eligible_at < ?", so one unset row would make the probe
// skip it. Times computed with other constants would be wrong. Either case falls back to the
// condition scan.
bool eligible_times_usable(SQLite::Database& conn, const DeliveryBackoff& backoff) {
  if (recorded_backoff(conn) != backoff) {
    return false;
  }
  CachedStatement unset(conn, stored_times_sql::kAnyEligibleTimeUnset);
  return !unset->executeStep();
}

// Rows come grouped by universe in random order: the first row of each group that is not
// excluded represents its universe.
std::vector<EligibleDelivery> first_of_each_universe(
    SQLite::Statement& rows, const ScheduledPendingNotificationTargetSet& excluded) {
  std::vector<EligibleDelivery> batch;
  std::string current_universe;
  bool universe_done = false;
  // The first row must open a group even if its universe name equals the empty initial
  // current_universe.
  bool first_row = true;
  while (rows.executeStep()) {
    std::string universe = rows.getColumn(0).getString();
    if (first_row || universe != current_universe) {
      current_universe = std::move(universe);
      universe_done = false;
      first_row = false;
    }
    // Once a universe has its pick, its remaining rows are still stepped through but ignored.
    if (universe_done) {
      continue;
    }
    Row row{.target_id = rows.getColumn(1).getString(),
            .notification_id = rows.getColumn(2).getInt64()};
    // An excluded row does not end the group. For example, with rows r1 (excluded), r2 and r3 of
    // one universe, r2 is picked.
    if (!excluded.contains(row)) {
      batch.push_back({.row = std::move(row),
                       .universe_id = rows.getColumn(3).getString(),
                       .eligible_at = std::nullopt});
      universe_done = true;
    }
  }
  return batch;
}

std::vector<EligibleDelivery> by_condition(SQLite::Database& conn, double time,
                                           const DeliveryBackoff& backoff,
                                           const ScheduledPendingNotificationTargetSet& excluded) {
  CachedStatement select(conn, kRowsByCondition);
  // Binds in the condition's order: seconds per error, the cap, then the time.
  zv::service::bind_values(*select, backoff.seconds_per_error, backoff.max_backoff_seconds, time);
  return first_of_each_universe(*select, excluded);
}

// Runs the cached probe statement for one universe from an optional resume point.
std::optional<DeliveryResumePoint> probe(CachedStatement& query, const std::string& universe_id,
                                         double time,
                                         const std::optional<DeliveryResumePoint>& from) {
  // The statement is shared across universes and repeated probes, so its previous run is reset
  // before rebinding.
  query->reset();
  zv::service::bind_values(*query, universe_id, time);
  if (from) {
    zv::service::bind_value(*query, 3, from->eligible_at);
    zv::service::bind_value(*query, 4, from->row.notification_id);
    zv::service::bind_value(*query, 5, from->row.target_id);
  } else {
    // With NULL bounds, the row-value comparison is NULL for every row, so the first branch finds
    // nothing and the second yields the universe's first eligible row.
    for (int index = 3; index <= 5; ++index) {
      zv::service::bind_value(*query, index, std::nullopt);
    }
  }
  // An empty result means the universe has no row eligible before `time`. When the resume point
  // was the last eligible row, the second branch wraps around. For example, with rows at 10, 20
  // and 30, time 25 and the resume point at 20, the result is the row at 10.
  if (!query->executeStep()) {
    return std::nullopt;
  }
  // Columns come as notification_id, target_id, next_eligible_at.
  return DeliveryResumePoint{.eligible_at = query->getColumn(2).getDouble(),
                             .row = {.target_id = query->getColumn(1).getString(),
                                     .notification_id = query->getColumn(0).getInt64()}};
}

// The first eligible row of the universe after its resume point that is not excluded.
zv::Result<std::optional<DeliveryResumePoint>> next_of_universe(
    CachedStatement& query, const std::string& universe_id, double time,
    const DeliveryResumePoints& resume, const ScheduledPendingNotificationTargetSet& excluded) {
  return next_not_excluded(
      resume_point_of(resume, universe_id),
      [&](const std::optional<DeliveryResumePoint>& from) {
        // An SQLite exception thrown by the probe becomes an error Result, which the ZV_TRY in
        // by_eligible_times returns.
        return zv::service::catch_sqlite([&] { return probe(query, universe_id, time, from); });
      },
      [](const DeliveryResumePoint& point) -> const Row& { return point.row; }, excluded);
}

zv::Result<std::vector<EligibleDelivery>> by_eligible_times(
    SQLite::Database& conn, double time, const DeliveryResumePoints& resume,
    const ScheduledPendingNotificationTargetSet& excluded) {
  std::vector<std::string> universes;
  {
    CachedStatement list(conn, stored_times_sql::kUniverseIds);
    while (list->executeStep()) {
      universes.push_back(list->getColumn(0).getString());
    }
  }
  std::vector<EligibleDelivery> picked;
  CachedStatement query(conn, kEligibleRowProbe);
  for (std::string& universe : universes) {
    // A universe with no eligible, non-excluded row adds nothing. The universe string is moved,
    // since it is not used after this point.
    if (auto found = ZV_TRY(next_of_universe(query, universe, time, resume, excluded))) {
      picked.push_back({.row = std::move(found->row),
                        .universe_id = std::move(universe),
                        .eligible_at = found->eligible_at});
    }
  }
  return picked;
}

// Delete and insert commit together, so the table holds exactly this one back-off and a reader
// never sees it half-changed.
zv::Result<void> record_backoff(SQLite::Database& conn, const DeliveryBackoff& backoff) {
  return zv::service::with_transaction(
      conn, zv::service::TransactionBehavior::Immediate,
      [&](SQLite::Database& tx) -> zv::Result<void> {
        CachedStatement forget(tx, kForgetBackoff);
        forget->exec();
        CachedStatement record(tx, kRecordBackoff);
        zv::service::bind_values(*record, backoff.seconds_per_error, backoff.max_backoff_seconds);
        record->exec();
        return {};
      });
}

}  // namespace

zv::Result<std::vector<EligibleDelivery>> pick_eligible_deliveries(
    SQLite::Database& conn, double time, const DeliveryBackoff& backoff,
    const ScheduledPendingNotificationTargetSet& excluded, const DeliveryResumePoints& resume) {
  // One deferred transaction is one read snapshot, so the usability check and the pick see the
  // same rows and the same recorded back-off.
  return zv::service::with_transaction(
      conn, zv::service::TransactionBehavior::Deferred,
      [&](SQLite::Database& tx) -> zv::Result<std::vector<EligibleDelivery>> {
        if (!eligible_times_usable(tx, backoff)) {
          return by_condition(tx, time, backoff, excluded);
        }
        return by_eligible_times(tx, time, resume, excluded);
      });
}

zv::Result<std::vector<EligibleDelivery>> pick_deliveries_by_condition(
    SQLite::Database& conn, double time, const DeliveryBackoff& backoff,
    const ScheduledPendingNotificationTargetSet& excluded) {
  // This is a single statement with no transaction of its own.
  return zv::service::catch_sqlite([&] { return by_condition(conn, time, backoff, excluded); });
}

zv::Result<std::int64_t> fill_eligible_times(SQLite::Database& conn, const DeliveryBackoff& backoff,
                                             const FillProgress& progress) {
  // Compared once, before anything changes. The answer decides both the forgetting below and which
  // rows are updated.
  const bool same =
      ZV_TRY(zv::service::catch_sqlite([&] { return recorded_backoff(conn) == backoff; }));
  if (!same) {
    // Until every row is computed again, no stored eligible time is used.
    ZV_TRY(zv::service::catch_sqlite([&] {
      CachedStatement forget(conn, kForgetBackoff);
      forget->exec();
    }));
  }
  // "1" selects every row when all must be recomputed; otherwise only rows whose time is unset are
  // selected.
  const RowidBatches batches{.table = "pending_notification_targets",
                             .update = same ? kFillUnset : kFillAll,
                             .selects = same ? stored_times_sql::kEligibleTimeUnset : "1"};
  const std::int64_t filled = ZV_TRY(update_in_rowid_batches(
      conn, batches,
      [&](SQLite::Statement& update) {
        zv::service::bind_values(update, backoff.seconds_per_error, backoff.max_backoff_seconds);
        return 3;
      },
      progress));
  // Recorded only after every batch succeeded. If a batch fails, the early return leaves the
  // record absent (or unchanged with unset rows remaining), so stored times stay unusable and the
  // next fill repeats the work.
  ZV_TRY(record_backoff(conn, backoff));
  return filled;
}

}  // namespace zanvil::alerts::store::sqlite
