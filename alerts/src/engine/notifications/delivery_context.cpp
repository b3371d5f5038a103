/*
 * Reads what one pending delivery needs from SQLite. Four fixed queries each go through read_one,
 * which requires exactly one row. read_context runs them in a fixed order, fills a DeliveryContext
 * and stops at the first failure. build_evaluation_context wraps the whole sequence in one
 * deferred transaction.
 */
#include "alerts/src/engine/notifications/delivery_context.hpp"

#include <string>
#include <utility>

#include "alerts/src/store/alert_evaluation.hpp"
#include "alerts/src/store/store_record.hpp"
#include "service/src/database/bind_values.hpp"
#include "service/src/database/cached_statement.hpp"
#include "service/src/database/database_errors.hpp"
#include "service/src/database/transaction.hpp"

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>
#include <fmt/format.h>

namespace zanvil::alerts {
namespace {

// Finds the target's universe and project names by following target → project → universe.
const std::string kTargetScope =
    "SELECT universes.name, projects.name FROM targets "
    "INNER JOIN projects ON targets.project_id = projects.id "
    "INNER JOIN universes ON projects.universe_id = universes.id WHERE targets.id = ?";
const std::string kWorkflowName =
    "SELECT workflow_name FROM workflow1_target_configurations WHERE target_id = ?";
// Built once, at static initialization, from AlertEvaluation's column list, so the selected
// columns are the ones read_row reads. Matching on both the target and the notification picks one
// pending row.
const std::string kEvaluation = fmt::format(
    "SELECT {} FROM pending_notification_targets "
    "INNER JOIN notifications ON pending_notification_targets.notification_id = notifications.id "
    "INNER JOIN alert_evaluations ON notifications.alert_evaluation_id = alert_evaluations.uuid "
    "WHERE pending_notification_targets.target_id = ? AND "
    "pending_notification_targets.notification_id = ?",
    store::column_list<store::AlertEvaluation>("alert_evaluations"));
// Follows notification → evaluation → alert to reach the alert's name.
const std::string kAlertName =
    "SELECT alerts.name FROM notifications "
    "INNER JOIN alert_evaluations ON alert_evaluations.uuid = notifications.alert_evaluation_id "
    "INNER JOIN alerts ON alerts.id = alert_evaluations.alert_id WHERE notifications.id = ?";

// Runs `sql` with `values` and hands its one row to `read`; no row is RecordNotFound with
// `what` as context, a second row an error too.
template <class Read, class... Values>
auto read_one(SQLite::Database& conn, const std::string& sql, std::string_view what, Read read,
              const Values&... values)
    -> zv::Result<decltype(read(std::declval<SQLite::Statement&>()))> {
  zv::service::CachedStatement query(conn, sql);
  zv::service::bind_values(*query, values...);
  // No row at all is RecordNotFound, so callers can tell a deleted record apart from other
  // failures by its kind.
  if (!query->executeStep()) {
    return zv::fail(zv::Error(zv::service::RecordNotFound{}).context(std::string(what)));
  }
  // `read` runs before the second step, while the statement still sits on the first row.
  auto value = read(*query);
  // A second row is a plain error with `what` in its text, not RecordNotFound.
  if (query->executeStep()) {
    return zv::fail(fmt::format("{}: more than one row", what));
  }
  return value;
}

std::string text(const SQLite::Statement& row, int column) {
  return row.getColumn(column).getString();
}

zv::Result<DeliveryContext> read_context(SQLite::Database& conn,
                                         const ScheduledPendingNotificationTarget& row) {
  DeliveryContext context;
  // Every read goes through ZV_TRY, so a missing target, workflow configuration, evaluation or
  // alert returns at once with its own context text.
  auto scope = ZV_TRY(read_one(
      conn, kTargetScope,
      fmt::format("reading the universe and project of target {}", row.target_id),
      [](const SQLite::Statement& r) { return std::pair(text(r, 0), text(r, 1)); }, row.target_id));
  context.universe = std::move(scope.first);
  context.project = std::move(scope.second);
  context.workflow_name = ZV_TRY(read_one(
      conn, kWorkflowName, fmt::format("reading the workflow of target {}", row.target_id),
      [](const SQLite::Statement& r) { return text(r, 0); }, row.target_id));
  context.evaluation = ZV_TRY(read_one(
      conn, kEvaluation,
      fmt::format("reading the evaluation of notification {} for target {}", row.notification_id,
                  row.target_id),
      [](const SQLite::Statement& r) { return store::read_row<store::AlertEvaluation>(r); },
      row.target_id, row.notification_id));
  context.alert_name = ZV_TRY(read_one(
      conn, kAlertName, fmt::format("reading the alert of notification {}", row.notification_id),
      [](const SQLite::Statement& r) { return text(r, 0); }, row.notification_id));
  return context;
}

}  // namespace

zv::Result<DeliveryContext> build_evaluation_context(
    SQLite::Database& conn, const ScheduledPendingNotificationTarget& row) {
  // A deferred SQLite transaction takes no lock until its first read, and all four reads then
  // share one view of the database.
  return zv::service::with_transaction(conn, zv::service::TransactionBehavior::Deferred,
                                       [&](SQLite::Database& db) { return read_context(db, row); });
}

}  // namespace zanvil::alerts
