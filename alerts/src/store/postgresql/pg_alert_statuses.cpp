#include "alerts/src/store/postgresql/pg_alert_statuses.hpp"

#include <cstddef>
#include <string>
#include <unordered_map>

#include "alerts/src/store/postgresql/pg_evaluation_buckets.hpp"
#include "alerts/src/store/postgresql/pg_project_rows.hpp"
#include "alerts/src/store/postgresql/pg_rows.hpp"

#include <fmt/format.h>

namespace zanvil::alerts::store::postgresql {
namespace {

// What an outcome reads of an evaluation, in the order read_outcome takes it.
std::string outcome_columns(std::string_view table) {
  return fmt::format(
      "{0}.evaluated_at, {0}.error, {0}.critical_trigger_count, {0}.critical_group_count, "
      "{0}.warning_trigger_count, {0}.warning_group_count",
      table);
}

// The same keyset order as the list of alerts: the index on (project_id, id) serves both the
// condition and the order. Each alert's latest evaluation (the largest id) is one backward
// seek on the index on (alert_id, id), made only for the alerts of the page.
const std::string kStatusPage = fmt::format(
    "SELECT alerts.id, alerts.name, alerts.enabled, alerts.mute_until, alerts.firing, {} "
    "FROM universes INNER JOIN projects ON universes.id = projects.universe_id "
    "INNER JOIN alerts ON projects.id = alerts.project_id "
    "LEFT JOIN LATERAL (SELECT {} FROM alert_evaluations "
    "WHERE alert_evaluations.alert_id = alerts.id ORDER BY alert_evaluations.id DESC LIMIT 1) "
    "AS latest ON TRUE "
    "WHERE projects.name = $1 AND universes.name = $2 AND alerts.id > $3 "
    "ORDER BY alerts.id ASC LIMIT $4",
    outcome_columns("latest"), outcome_columns("alert_evaluations"));
constexpr int kLatestColumn = 5;

const std::string kBucketWinners = bucket_winners_sql(outcome_columns("alert_evaluations"));
constexpr int kWinnerColumn = 2;

zv::Result<EvaluationOutcome> read_outcome(const PgResult& rows, int row, int first_column) {
  EvaluationOutcome outcome;
  outcome.evaluated_at = ZV_TRY(rows.real(row, first_column));
  outcome.error = rows.optional_text(row, first_column + 1);
  outcome.critical_trigger_count = ZV_TRY(rows.integer(row, first_column + 2));
  outcome.critical_group_count = ZV_TRY(rows.integer(row, first_column + 3));
  outcome.warning_trigger_count = ZV_TRY(rows.integer(row, first_column + 4));
  outcome.warning_group_count = ZV_TRY(rows.integer(row, first_column + 5));
  return outcome;
}

zv::Result<AlertStatus> read_status_row(const PgResult& rows, int row) {
  AlertStatus status;
  status.id = rows.text(row, 0);
  status.name = rows.text(row, 1);
  status.enabled = ZV_TRY(rows.boolean(row, 2));
  status.mute_until = ZV_TRY(rows.real(row, 3));
  status.firing = ZV_TRY(rows.boolean(row, 4));
  // evaluated_at is never NULL in a stored evaluation: NULL here means none was joined.
  if (!rows.is_null(row, kLatestColumn)) {
    status.latest_evaluation = ZV_TRY(read_outcome(rows, row, kLatestColumn));
  }
  return status;
}

// Places each bucket winner of the page's alerts in its status.
zv::Result<void> fill_buckets(PgConnection& conn, const zv::client::OmbrexScope& scope,
                              std::span<const TimeBucket> buckets,
                              std::vector<AlertStatus>& statuses) {
  std::vector<std::string> alert_ids;
  std::unordered_map<std::string, std::size_t> position_of_id;
  for (std::size_t k = 0; k < statuses.size(); ++k) {
    statuses[k].buckets.resize(buckets.size());
    alert_ids.push_back(statuses[k].id);
    position_of_id.emplace(statuses[k].id, k);
  }
  if (buckets.empty() || statuses.empty()) {
    return {};
  }
  const PgResult rows =
      ZV_TRY(read_bucket_winners(conn, kBucketWinners, scope, alert_ids, buckets));
  for (int row = 0; row < rows.rows(); ++row) {
    const auto found = position_of_id.find(std::string(rows.text(row, 0)));
    if (found == position_of_id.end()) {
      return zv::fail("a bucket winner belongs to an alert outside the page");
    }
    const std::size_t bucket = ZV_TRY(winner_bucket(rows, row, buckets.size()));
    statuses[found->second].buckets[bucket] = ZV_TRY(read_outcome(rows, row, kWinnerColumn));
  }
  return {};
}

}  // namespace

zv::Result<std::vector<AlertStatus>> read_alert_statuses(PgConnection& conn,
                                                         const zv::client::OmbrexScope& scope,
                                                         std::string_view after_id,
                                                         std::uint32_t limit,
                                                         std::span<const TimeBucket> buckets) {
  std::vector<AlertStatus> statuses =
      ZV_TRY(read_keyset_page(conn, kStatusPage, scope, after_id, limit, read_status_row));
  ZV_TRY(fill_buckets(conn, scope, buckets, statuses));
  return statuses;
}

}  // namespace zanvil::alerts::store::postgresql
