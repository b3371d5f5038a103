/*
 * Finds, for each alert and time bucket, the most important evaluation in one PostgreSQL
 * statement, then maps the result rows into a vector indexed by bucket. The bucket starts travel
 * as an array so that width_bucket can place each evaluation_end, the alert ids travel as JSON,
 * and the first start and last end bound the rows scanned. read_bucket_winners binds these after
 * the scope's parameters, and winner_bucket checks each position before most_important_evaluations
 * stores the winner.
 */
#include "alerts/src/store/postgresql/pg_evaluation_buckets.hpp"

#include <cstddef>
#include <utility>

#include "alerts/src/store/postgresql/pg_project_rows.hpp"
#include "alerts/src/store/postgresql/pg_rows.hpp"
#include "alerts/src/store/sqlite/bound_id_list.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

namespace zanvil::alerts::store::postgresql {
namespace {

// The buckets' starts as a PostgreSQL array literal; whole seconds print exactly.
std::string bucket_starts(std::span<const TimeBucket> buckets) {
  std::vector<std::int64_t> starts;
  starts.reserve(buckets.size());
  for (const TimeBucket& bucket : buckets) {
    starts.push_back(bucket.start);
  }
  // The doubled braces print literal braces: starts 0, 60 and 120 become "{0,60,120}".
  return fmt::format("{{{}}}", fmt::join(starts, ","));
}

}  // namespace

// Ranked on the index on (alert_id, evaluation_end and the four counts) over the buckets'
// range; width_bucket places each end in the last bucket that starts at or before it, which is
// its bucket as the buckets are consecutive. Only the winners are read whole.
std::string bucket_winners_sql(std::string_view columns) {
  // width_bucket numbers the first bucket 1, hence bucket - 1 for positions from 0; DISTINCT ON
  // keeps the first row of each (alert, bucket) group under the ORDER BY, which is the winner.
  return fmt::format(
      "SELECT winners.alert_id, winners.bucket - 1, {} FROM ("
      "SELECT DISTINCT ON (ended.alert_id, ended.bucket) ended.id, ended.alert_id, ended.bucket "
      "FROM (SELECT id, alert_id, evaluation_end, critical_trigger_count, critical_group_count, "
      "warning_trigger_count, warning_group_count, "
      "width_bucket(evaluation_end, $3::double precision[]) AS bucket FROM alert_evaluations "
      "WHERE alert_id IN (SELECT alerts.id FROM alerts WHERE alerts.project_id = {} "
      "AND alerts.id IN (SELECT json_array_elements_text($4::json))) "
      "AND evaluation_end >= $5 AND evaluation_end < $6) AS ended "
      "ORDER BY ended.alert_id, ended.bucket, ended.critical_trigger_count DESC, "
      "ended.critical_group_count DESC, ended.warning_trigger_count DESC, "
      "ended.warning_group_count DESC, ended.evaluation_end, ended.id) AS winners "
      "INNER JOIN alert_evaluations ON alert_evaluations.id = winners.id "
      "ORDER BY winners.alert_id, winners.bucket",
      columns, kScopeProject);
}

zv::Result<PgResult> read_bucket_winners(PgConnection& conn, const std::string& sql,
                                         const zv::client::OmbrexScope& scope,
                                         const std::vector<std::string>& alert_ids,
                                         std::span<const TimeBucket> buckets) {
  // $3 to $6 follow the scope's parameters; front() and back() need at least one bucket, and the
  // range is half-open at the last bucket's end.
  return conn.execute(sql, scope_params(scope)
                               .text(bucket_starts(buckets))
                               .text(sqlite::bound_id_list(alert_ids))
                               .real(static_cast<double>(buckets.front().start))
                               .real(static_cast<double>(buckets.back().end)));
}

zv::Result<std::size_t> winner_bucket(const PgResult& rows, int row, std::size_t bucket_count) {
  const std::int64_t bucket = ZV_TRY(rows.integer(row, 1));
  // A position outside the buckets fails the read rather than indexing out of range; with 3
  // buckets only positions 0 to 2 pass.
  if (bucket < 0 || static_cast<std::size_t>(bucket) >= bucket_count) {
    return zv::fail(
        fmt::format("an evaluation was placed in bucket {} of {}", bucket, bucket_count));
  }
  return static_cast<std::size_t>(bucket);
}

zv::Result<std::vector<std::optional<AlertEvaluation>>> most_important_evaluations(
    PgConnection& conn, const zv::client::OmbrexScope& scope, const std::string& alert_id,
    std::span<const TimeBucket> buckets) {
  static const std::string sql =
      bucket_winners_sql(column_list<AlertEvaluation>("alert_evaluations"));
  const PgResult rows = ZV_TRY(read_bucket_winners(conn, sql, scope, {alert_id}, buckets));
  // A bucket without any evaluation stays an empty optional.
  std::vector<std::optional<AlertEvaluation>> winners(buckets.size());
  for (int row = 0; row < rows.rows(); ++row) {
    const std::size_t bucket = ZV_TRY(winner_bucket(rows, row, winners.size()));
    winners[bucket] = ZV_TRY(read_record<AlertEvaluation>(rows, row, 2));
  }
  return winners;
}

}  // namespace zanvil::alerts::store::postgresql
