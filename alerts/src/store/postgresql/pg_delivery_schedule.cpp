#include "alerts/src/store/postgresql/pg_delivery_schedule.hpp"

#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "alerts/src/store/next_not_excluded.hpp"
#include "alerts/src/store/postgresql/pg_due_time_sql.hpp"
#include "alerts/src/store/postgresql/pg_keyset_batches.hpp"
#include "alerts/src/store/postgresql/pg_recorded_row.hpp"
#include "alerts/src/store/stored_times_sql.hpp"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

namespace zanvil::alerts::store::postgresql {
namespace {

using zv::service::postgresql::PgConnection;
using zv::service::postgresql::PgParams;
using zv::service::postgresql::PgResult;
using Row = ScheduledPendingNotificationTarget;

// DISTINCT ON keeps the first row of each universe, and the rows of a universe come in random
// order: one random eligible row per universe, in the universes' order. The rows in flight are
// one bound JSON array of [notification, target] pairs, so the statement text never changes.
const std::string kRowsByCondition =
    "SELECT DISTINCT ON (universes.id) pending_notification_targets.target_id, "
    "pending_notification_targets.notification_id, universes.id FROM universes "
    "INNER JOIN projects ON universes.id = projects.universe_id "
    "INNER JOIN targets ON targets.project_id = projects.id "
    "INNER JOIN pending_notification_targets ON pending_notification_targets.target_id = "
    "targets.id WHERE " +
    pg_eligible_condition_sql() +
    " AND (pending_notification_targets.notification_id, pending_notification_targets.target_id) "
    "NOT IN (SELECT (pair->>0)::bigint, pair->>1 FROM json_array_elements($4::json) AS "
    "excluded(pair)) ORDER BY universes.id, random()";

// One universe's first eligible row after a resume point, else its first eligible row, in
// (next_eligible_at, notification_id, target_id) order. The second branch runs only when the
// first finds nothing; both are ranges of the index on (universe_id, next_eligible_at,
// notification_id, target_id). A NULL resume point leaves only the second branch.
const std::string kEligibleRowProbe =
    "(SELECT notification_id, target_id, next_eligible_at FROM pending_notification_targets "
    "WHERE universe_id = $1 AND next_eligible_at < $2 AND (next_eligible_at, notification_id, "
    "target_id) > ($3::double precision, $4::bigint, $5::text) "
    "ORDER BY next_eligible_at, notification_id, target_id LIMIT 1) "
    "UNION ALL "
    "(SELECT notification_id, target_id, next_eligible_at FROM pending_notification_targets "
    "WHERE universe_id = $1 AND next_eligible_at < $2 "
    "ORDER BY next_eligible_at, notification_id, target_id LIMIT 1) "
    "LIMIT 1";

constexpr std::string_view kBackoffTable = "delivery_backoff_parameters";
const std::string kRecordBackoff =
    "INSERT INTO delivery_backoff_parameters (seconds_per_error, max_backoff_seconds) "
    "VALUES ($1, $2)";

PgParams& bind_backoff(PgParams& params, const DeliveryBackoff& backoff) {
  return params.real(backoff.seconds_per_error).real(backoff.max_backoff_seconds);
}

// The rows as the JSON array kRowsByCondition reads. A byte that is not UTF-8 is replaced, so
// such a target matches no row instead of failing the whole statement.
std::string bound_row_list(const ScheduledPendingNotificationTargetSet& rows) {
  auto array = nlohmann::json::array();
  for (const Row& row : rows) {
    array.push_back(nlohmann::json::array({row.notification_id, row.target_id}));
  }
  return array.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

zv::Result<std::optional<DeliveryBackoff>> recorded_backoff(PgConnection& conn) {
  const PgResult recorded = ZV_TRY(conn.execute(stored_times_sql::kRecordedBackoff));
  if (recorded.rows() == 0) {
    return std::nullopt;
  }
  const double seconds_per_error = ZV_TRY(recorded.real(0, 0));
  const double max_backoff_seconds = ZV_TRY(recorded.real(0, 1));
  return DeliveryBackoff{.seconds_per_error = seconds_per_error,
                         .max_backoff_seconds = max_backoff_seconds};
}

zv::Result<bool> eligible_times_usable(PgConnection& conn, const DeliveryBackoff& backoff) {
  if (ZV_TRY(recorded_backoff(conn)) != backoff) {
    return false;
  }
  const PgResult unset = ZV_TRY(conn.execute(stored_times_sql::kAnyEligibleTimeUnset));
  return unset.rows() == 0;
}

zv::Result<std::vector<EligibleDelivery>> by_condition(
    PgConnection& conn, double time, const DeliveryBackoff& backoff,
    const ScheduledPendingNotificationTargetSet& excluded) {
  PgParams params;
  bind_backoff(params, backoff).real(time).text(bound_row_list(excluded));
  const PgResult rows = ZV_TRY(conn.execute(kRowsByCondition, params));
  std::vector<EligibleDelivery> picked;
  for (int row = 0; row < rows.rows(); ++row) {
    const std::int64_t notification_id = ZV_TRY(rows.integer(row, 1));
    picked.push_back(
        {.row = {.target_id = std::string(rows.text(row, 0)), .notification_id = notification_id},
         .universe_id = std::string(rows.text(row, 2)),
         .eligible_at = std::nullopt});
  }
  return picked;
}

// The universe's next eligible row after `from`, wrapping to its first; none when it has none.
zv::Result<std::optional<DeliveryResumePoint>> probe(
    PgConnection& conn, const std::string& universe_id, double time,
    const std::optional<DeliveryResumePoint>& from) {
  PgParams params;
  params.text(universe_id).real(time);
  if (from) {
    params.real(from->eligible_at).integer(from->row.notification_id).text(from->row.target_id);
  } else {
    params.null().null().null();
  }
  const PgResult found = ZV_TRY(conn.execute(kEligibleRowProbe, params));
  if (found.rows() == 0) {
    return std::nullopt;
  }
  const std::int64_t notification_id = ZV_TRY(found.integer(0, 0));
  const double eligible_at = ZV_TRY(found.real(0, 2));
  return DeliveryResumePoint{
      .eligible_at = eligible_at,
      .row = {.target_id = std::string(found.text(0, 1)), .notification_id = notification_id}};
}

zv::Result<std::vector<EligibleDelivery>> by_eligible_times(
    PgConnection& conn, double time, const DeliveryResumePoints& resume,
    const ScheduledPendingNotificationTargetSet& excluded) {
  const PgResult universes = ZV_TRY(conn.execute(stored_times_sql::kUniverseIds));
  std::vector<EligibleDelivery> picked;
  for (int row = 0; row < universes.rows(); ++row) {
    std::string universe_id(universes.text(row, 0));
    std::optional<DeliveryResumePoint> found = ZV_TRY(next_not_excluded(
        resume_point_of(resume, universe_id),
        [&](const std::optional<DeliveryResumePoint>& from) {
          return probe(conn, universe_id, time, from);
        },
        [](const DeliveryResumePoint& point) -> const Row& { return point.row; }, excluded));
    if (found) {
      picked.push_back({.row = std::move(found->row),
                        .universe_id = std::move(universe_id),
                        .eligible_at = found->eligible_at});
    }
  }
  return picked;
}

}  // namespace

zv::Result<std::vector<EligibleDelivery>> pick_eligible_deliveries(
    PgConnection& conn, double time, const DeliveryBackoff& backoff,
    const ScheduledPendingNotificationTargetSet& excluded, const DeliveryResumePoints& resume) {
  if (!ZV_TRY(eligible_times_usable(conn, backoff))) {
    return by_condition(conn, time, backoff, excluded);
  }
  return by_eligible_times(conn, time, resume, excluded);
}

zv::Result<std::int64_t> fill_eligible_times(PgConnection& conn, const DeliveryBackoff& backoff,
                                             const FillProgress& progress) {
  const bool same = ZV_TRY(recorded_backoff(conn)) == backoff;
  if (!same) {
    // Until every row is computed again, no stored eligible time is used.
    ZV_TRY(forget_recorded_row(conn, kBackoffTable));
  }
  const PgKeysetBatches batches{
      .table = "pending_notification_targets",
      .key = {{.name = "notification_id", .type = "bigint"}, {.name = "target_id", .type = "text"}},
      .set = "next_eligible_at = " + pg_eligible_time_sql(kBoundBackoff),
      .changes = same ? "next_eligible_at IS NULL" : "TRUE",
      .counts = same ? stored_times_sql::kEligibleTimeUnset : "TRUE",
  };
  PgParams leading;
  const std::int64_t filled =
      ZV_TRY(update_in_keyset_batches(conn, batches, bind_backoff(leading, backoff), progress));
  PgParams recorded;
  ZV_TRY(
      replace_recorded_row(conn, kBackoffTable, kRecordBackoff, bind_backoff(recorded, backoff)));
  return filled;
}

}  // namespace zanvil::alerts::store::postgresql
