/*
 * Handles one delivery row of `pending_notification_targets` on SQLite, keyed by target id and
 * notification id. It reads what a worker needs to deliver the row, counts transient and permanent
 * failures (each of which moves the row's next eligible time), and moves the row to
 * `completed_notification_targets`. The context's four reads share a deferred transaction so they
 * see one snapshot. Permanent counting and completion read and then write, so they run in
 * immediate transactions that take the write lock before reading. The transient count is a single
 * UPDATE with no separate read.
 */
#include "alerts/src/store/sqlite/delivery_rows.hpp"

#include <string>
#include <utility>

#include "alerts/src/store/alert_evaluation.hpp"
#include "alerts/src/store/completed_notification_target.hpp"
#include "alerts/src/store/delivery_context_reads.hpp"
#include "alerts/src/store/sqlite/due_time_sql.hpp"
#include "alerts/src/store/sqlite/sqlite_rows.hpp"
#include "service/src/database/bind_values.hpp"
#include "service/src/database/cached_statement.hpp"
#include "service/src/database/database_errors.hpp"
#include "service/src/database/transaction.hpp"
#include "utils/src/error_kinds.hpp"

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>
#include <fmt/format.h>

namespace zanvil::alerts::store::sqlite {
namespace {

using Row = ScheduledPendingNotificationTarget;

// The universe and project names of the row's target.
const std::string kTargetScope =
    "SELECT universes.name, projects.name FROM targets "
    "INNER JOIN projects ON targets.project_id = projects.id "
    "INNER JOIN universes ON projects.universe_id = universes.id WHERE targets.id = ?";
const std::string kWorkflowName =
    "SELECT workflow_name FROM workflow1_target_configurations WHERE target_id = ?";
// Reaches the evaluation through the pending row itself, so it finds nothing once that row is
// completed or deleted.
const std::string kEvaluation = fmt::format(
    "SELECT {} FROM pending_notification_targets "
    "INNER JOIN notifications ON pending_notification_targets.notification_id = notifications.id "
    "INNER JOIN alert_evaluations ON notifications.alert_evaluation_id = alert_evaluations.uuid "
    "WHERE pending_notification_targets.target_id = ? AND "
    "pending_notification_targets.notification_id = ?",
    column_list<AlertEvaluation>("alert_evaluations"));
// The alert's name, found from the notification through its evaluation.
const std::string kAlertName =
    "SELECT alerts.name FROM notifications "
    "INNER JOIN alert_evaluations ON alert_evaluations.uuid = notifications.alert_evaluation_id "
    "INNER JOIN alerts ON alerts.id = alert_evaluations.alert_id WHERE notifications.id = ?";

// Each failure moves the row's eligible time with its counts, in the same statement.
const std::string kCountTransient =
    "UPDATE pending_notification_targets SET transient_error_count = transient_error_count + 1, "
    "last_error_message = ?, next_eligible_at = " +
    eligible_time_sql(with_recorded_backoff(
        {.transient_errors = "(pending_notification_targets.transient_error_count + 1)"})) +
    " WHERE target_id = ? AND notification_id = ?";
// Read inside count_permanent's immediate transaction, so no other writer can change the count
// before the update.
const std::string kReadPermanent =
    "SELECT permanent_error_count FROM pending_notification_targets WHERE target_id = ? AND "
    "notification_id = ?";
// Numbered parameters let ?1 and ?2 appear both in SET and in the eligible-time expression while
// each is bound once. The new count is computed in C++ rather than in SQL.
const std::string kCountPermanent =
    "UPDATE pending_notification_targets SET permanent_error_count = ?1, last_tried_at = ?2, "
    "last_error_message = ?3, next_eligible_at = " +
    eligible_time_sql(with_recorded_backoff({.last_tried_at = "?2", .permanent_errors = "?1"})) +
    " WHERE target_id = ?4 AND notification_id = ?5";

// count(*) always yields one row, so the caller may step once without checking the result.
const std::string kCountPending =
    "SELECT count(*) FROM pending_notification_targets WHERE target_id = ? AND "
    "notification_id = ?";
const std::string kDeletePending =
    "DELETE FROM pending_notification_targets WHERE target_id = ? AND notification_id = ?";

// Runs `sql` with `values` and hands its one row to `read`; no row is RecordNotFound with
// `what` as context, a second row an error too.
template <class Read, class... Values>
auto read_one(SQLite::Database& conn, const std::string& sql, std::string_view what, Read read,
              const Values&... values)
    -> zv::Result<decltype(read(std::declval<SQLite::Statement&>()))> {
  // Statements are cached per connection, so the same SQL text reuses its prepared form.
  zv::service::CachedStatement query(conn, sql);
  zv::service::bind_values(*query, values...);
  if (!query->executeStep()) {
    return zv::fail(zv::Error(zv::service::RecordNotFound{}).context(std::string(what)));
  }
  auto value = read(*query);
  // A second step shows the result was not unique; that becomes an error instead of silently
  // taking the first row.
  if (query->executeStep()) {
    return zv::fail(fmt::format("{}: more than one row", what));
  }
  return value;
}

std::string text(const SQLite::Statement& row, int column) {
  return row.getColumn(column).getString();
}

// Four reads in order: scope, workflow, evaluation, alert name. The first that finds no row or
// more than one stops the whole read, and its `what` text says which.
zv::Result<DeliveryContext> read_context(SQLite::Database& conn, const Row& row) {
  DeliveryContext context;
  auto scope = ZV_TRY(read_one(
      conn, kTargetScope, delivery_context_reads::target_scope(row),
      [](const SQLite::Statement& r) { return std::pair(text(r, 0), text(r, 1)); }, row.target_id));
  context.universe = std::move(scope.first);
  context.project = std::move(scope.second);
  context.workflow_name = ZV_TRY(read_one(
      conn, kWorkflowName, delivery_context_reads::workflow(row),
      [](const SQLite::Statement& r) { return text(r, 0); }, row.target_id));
  // Both keys are bound, since this join starts at the pending row.
  context.evaluation = ZV_TRY(read_one(
      conn, kEvaluation, delivery_context_reads::evaluation(row),
      [](const SQLite::Statement& r) { return read_row<AlertEvaluation>(r); }, row.target_id,
      row.notification_id));
  context.alert_name = ZV_TRY(read_one(
      conn, kAlertName, delivery_context_reads::alert(row),
      [](const SQLite::Statement& r) { return text(r, 0); }, row.notification_id));
  return context;
}

}  // namespace

// Wraps the four reads in one deferred transaction so they agree even if the row changes between
// them.
zv::Result<DeliveryContext> read_delivery_context(SQLite::Database& conn, const Row& row) {
  return zv::service::with_transaction(conn, zv::service::TransactionBehavior::Deferred,
                                       [&](SQLite::Database& db) { return read_context(db, row); });
}

// A row that is gone (its target was deleted during the attempt) is RecordNotFound, as on the
// permanent path, rather than a failure counted for nothing.
zv::Result<void> count_transient(SQLite::Database& conn, const Row& row, std::string_view message) {
  // catch_sqlite turns an SQLite exception from the prepare, bind or exec into a failed Result.
  const int changed = ZV_TRY(zv::service::catch_sqlite([&] {
    zv::service::CachedStatement update(conn, kCountTransient);
    zv::service::bind_values(*update, message, row.target_id, row.notification_id);
    // exec returns the number of rows changed, which is 0 or 1 for this key.
    return update->exec();
  }));
  if (changed == 0) {
    return zv::fail(zv::service::RecordNotFound{});
  }
  return {};
}

// Returns the new permanent count. For example, a stored count of 2 is written back as 3 and 3 is
// returned, with `now` saved as last_tried_at.
zv::Result<std::int64_t> count_permanent(SQLite::Database& conn, const Row& row,
                                         std::string_view message, double now) {
  return zv::service::with_transaction(
      conn, zv::service::TransactionBehavior::Immediate,
      [&](SQLite::Database& db) -> zv::Result<std::int64_t> {
        std::int64_t count = 0;
        {
          zv::service::CachedStatement read(db, kReadPermanent);
          zv::service::bind_values(*read, row.target_id, row.notification_id);
          if (!read->executeStep()) {
            return zv::fail(zv::service::RecordNotFound{});
          }
          // The +1 is done here, and the same value is both stored and returned.
          count = read->getColumn(0).getInt64() + 1;
        }
        zv::service::CachedStatement write(db, kCountPermanent);
        zv::service::bind_values(*write, count, now, message, row.target_id, row.notification_id);
        write->exec();
        return count;
      });
}

// Exactly one pending row must exist. The completed row is inserted and the pending row deleted in
// one immediate transaction, so the pair is never seen in both tables or in neither.
zv::Result<void> move_to_completed(SQLite::Database& conn, const Row& row,
                                   const std::optional<std::string>& error_message, double now) {
  return zv::service::with_transaction(
      conn, zv::service::TransactionBehavior::Immediate,
      [&](SQLite::Database& db) -> zv::Result<void> {
        {
          zv::service::CachedStatement count(db, kCountPending);
          zv::service::bind_values(*count, row.target_id, row.notification_id);
          count->executeStep();
          // Zero rows fail as NotFoundError naming the row, not as RecordNotFound like the
          // counting paths.
          if (count->getColumn(0).getInt64() != 1) {
            return zv::fail(zv::utils::NotFoundError{describe_pending_row(row)});
          }
        }
        // The completed row records `now` and `error_message` as given; a failed insert returns
        // before the pending row is deleted.
        ZV_TRY(insert(db, CompletedNotificationTarget{row.notification_id, row.target_id, now,
                                                      error_message}));
        // Deleting last keeps the pending row in place if any earlier step failed.
        zv::service::CachedStatement remove(db, kDeletePending);
        zv::service::bind_values(*remove, row.target_id, row.notification_id);
        remove->exec();
        return {};
      });
}

}  // namespace zanvil::alerts::store::sqlite
