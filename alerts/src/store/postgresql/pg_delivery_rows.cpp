#include "alerts/src/store/postgresql/pg_delivery_rows.hpp"

#include <string>
#include <utility>

#include "alerts/src/store/alert_evaluation.hpp"
#include "alerts/src/store/completed_notification_target.hpp"
#include "alerts/src/store/delivery_context_reads.hpp"
#include "alerts/src/store/postgresql/pg_due_time_sql.hpp"
#include "alerts/src/store/postgresql/pg_rows.hpp"
#include "service/src/database/database_errors.hpp"
#include "utils/src/error_kinds.hpp"

#include <fmt/format.h>

namespace zanvil::alerts::store::postgresql {
namespace {

using Row = ScheduledPendingNotificationTarget;

const std::string kTargetScope =
    "SELECT universes.name, projects.name FROM targets "
    "INNER JOIN projects ON targets.project_id = projects.id "
    "INNER JOIN universes ON projects.universe_id = universes.id WHERE targets.id = $1";
const std::string kWorkflowName =
    "SELECT workflow_name FROM workflow1_target_configurations WHERE target_id = $1";
const std::string kEvaluation = fmt::format(
    "SELECT {} FROM pending_notification_targets "
    "INNER JOIN notifications ON pending_notification_targets.notification_id = notifications.id "
    "INNER JOIN alert_evaluations ON notifications.alert_evaluation_id = alert_evaluations.uuid "
    "WHERE pending_notification_targets.target_id = $1 AND "
    "pending_notification_targets.notification_id = $2",
    column_list<AlertEvaluation>("alert_evaluations"));
const std::string kAlertName =
    "SELECT alerts.name FROM notifications "
    "INNER JOIN alert_evaluations ON alert_evaluations.uuid = notifications.alert_evaluation_id "
    "INNER JOIN alerts ON alerts.id = alert_evaluations.alert_id WHERE notifications.id = $1";

// Each failure moves the row's eligible time with its counts, in the same statement (whose
// expressions read the row as it was before it).
const std::string kCountTransient =
    "UPDATE pending_notification_targets SET transient_error_count = transient_error_count + 1, "
    "last_error_message = $1, next_eligible_at = " +
    pg_eligible_time_sql(
        {.transient_errors = "(pending_notification_targets.transient_error_count + 1)"}) +
    " WHERE target_id = $2 AND notification_id = $3";
// One statement reads and writes the count: two failures counted at once count twice.
const std::string kCountPermanent =
    "UPDATE pending_notification_targets SET permanent_error_count = permanent_error_count + 1, "
    "last_tried_at = $1, last_error_message = $2, next_eligible_at = " +
    pg_eligible_time_sql(
        {.last_tried_at = "$1::double precision",
         .permanent_errors = "(pending_notification_targets.permanent_error_count + 1)"}) +
    " WHERE target_id = $3 AND notification_id = $4 RETURNING permanent_error_count";

const std::string kDeletePending =
    "DELETE FROM pending_notification_targets WHERE target_id = $1 AND notification_id = $2";

// Runs `sql` and hands its one row to `read`; no row is RecordNotFound with `what` as context, a
// second row an error too.
template <class Read>
auto read_one(PgConnection& conn, const std::string& sql, const PgParams& params,
              const std::string& what, Read read)
    -> decltype(read(std::declval<const PgResult&>())) {
  const PgResult rows = ZV_TRY(conn.execute(sql, params));
  if (rows.rows() == 0) {
    return zv::fail(zv::Error(zv::service::RecordNotFound{}).context(what));
  }
  if (rows.rows() > 1) {
    return zv::fail(fmt::format("{}: more than one row", what));
  }
  return read(rows);
}

zv::Result<std::string> first_text(const PgResult& rows) {
  return std::string(rows.text(0, 0));
}

}  // namespace

zv::Result<DeliveryContext> read_delivery_context(PgConnection& conn, const Row& row) {
  const PgParams by_target = PgParams().text(row.target_id);
  const PgParams by_notification = PgParams().integer(row.notification_id);
  DeliveryContext context;
  auto scope = ZV_TRY(
      read_one(conn, kTargetScope, by_target, delivery_context_reads::target_scope(row),
               [](const PgResult& rows) -> zv::Result<std::pair<std::string, std::string>> {
                 return std::pair(std::string(rows.text(0, 0)), std::string(rows.text(0, 1)));
               }));
  context.universe = std::move(scope.first);
  context.project = std::move(scope.second);
  context.workflow_name = ZV_TRY(
      read_one(conn, kWorkflowName, by_target, delivery_context_reads::workflow(row), first_text));
  context.evaluation = ZV_TRY(
      read_one(conn, kEvaluation, PgParams().text(row.target_id).integer(row.notification_id),
               delivery_context_reads::evaluation(row),
               [](const PgResult& rows) { return read_record<AlertEvaluation>(rows, 0); }));
  context.alert_name = ZV_TRY(
      read_one(conn, kAlertName, by_notification, delivery_context_reads::alert(row), first_text));
  return context;
}

// A row that is gone (its target was deleted during the attempt) is RecordNotFound, as on the
// permanent path, rather than a failure counted for nothing.
zv::Result<void> count_transient(PgConnection& conn, const Row& row, std::string_view message) {
  const PgResult updated = ZV_TRY(conn.execute(
      kCountTransient, PgParams().text(message).text(row.target_id).integer(row.notification_id)));
  if (updated.affected_rows() == 0) {
    return zv::fail(zv::service::RecordNotFound{});
  }
  return {};
}

zv::Result<std::int64_t> count_permanent(PgConnection& conn, const Row& row,
                                         std::string_view message, double now) {
  const PgResult updated = ZV_TRY(conn.execute(
      kCountPermanent,
      PgParams().real(now).text(message).text(row.target_id).integer(row.notification_id)));
  if (updated.rows() == 0) {
    return zv::fail(zv::service::RecordNotFound{});
  }
  return updated.integer(0, 0);
}

// The pending row is deleted first: a completion of the same row running at once waits for it
// and then finds nothing to delete, so only one completed row is ever written.
zv::Result<void> move_to_completed(PgConnection& conn, const Row& row,
                                   const std::optional<std::string>& error_message, double now) {
  const PgResult deleted = ZV_TRY(
      conn.execute(kDeletePending, PgParams().text(row.target_id).integer(row.notification_id)));
  if (deleted.affected_rows() != 1) {
    return zv::fail(zv::utils::NotFoundError{describe_pending_row(row)});
  }
  return insert(
      conn, CompletedNotificationTarget{row.notification_id, row.target_id, now, error_message});
}

}  // namespace zanvil::alerts::store::postgresql
