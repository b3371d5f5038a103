#include "alerts/src/store/sqlite/evaluation_buckets.hpp"

#include <algorithm>
#include <cstdint>
#include <stdexcept>
#include <tuple>
#include <utility>

#include "alerts/src/store/sqlite/sqlite_rows.hpp"
#include "service/src/database/bind_values.hpp"
#include "service/src/database/cached_statement.hpp"
#include "service/src/database/database_errors.hpp"
#include "service/src/database/row_reader.hpp"
#include "service/src/database/transaction.hpp"

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>
#include <nlohmann/json.hpp>

namespace zanvil::alerts::store::sqlite {
namespace {

// Whether the alert is one of the scope's project; another project's alert has no history here.
const std::string kAlertInScope =
    "SELECT count(*) FROM alerts INNER JOIN projects ON projects.id = alerts.project_id "
    "INNER JOIN universes ON universes.id = projects.universe_id "
    "WHERE alerts.id = ? AND universes.name = ? AND projects.name = ?";

// The rank of every evaluation of the alert whose window ended in the range, in the order of
// their ends. The index on (alert_id, evaluation_end and the four counts) holds all of it, so
// this is one pass over index entries: no table row is read, and no query per bucket made.
const std::string kRanksEndingIn =
    "SELECT id, evaluation_end, critical_trigger_count, critical_group_count, "
    "warning_trigger_count, warning_group_count FROM alert_evaluations "
    "WHERE alert_id = ? AND evaluation_end >= ? AND evaluation_end < ? "
    "ORDER BY evaluation_end ASC";

// The winners, read whole in one statement: their ids are bound as one JSON array, and the
// rows come in id order, which is also the order of the table.
const std::string kEvaluationsByIds =
    select_sql<AlertEvaluation>() + " WHERE id IN (SELECT value FROM json_each(?)) ORDER BY id";

// Severity: the four counts in the order they rank evaluations, critical triggers first.
using Severity = std::tuple<std::int64_t, std::int64_t, std::int64_t, std::int64_t>;

// Ranked: an evaluation as the pass sees it.
struct Ranked {
  std::int64_t id = 0;
  double evaluation_end = 0;
  Severity severity;
};

// Evaluations arrive in the order of their ends, so the bucket index only moves forward. The
// bucket is found by comparing with its bounds as doubles, exactly as a query per bucket would;
// of equal severities the first one stays.
void keep_most_severe(std::span<const TimeBucket> buckets, std::vector<std::optional<Ranked>>& best,
                      std::size_t& current, const Ranked& ranked) {
  while (current + 1 < buckets.size() &&
         ranked.evaluation_end >= static_cast<double>(buckets[current + 1].start)) {
    ++current;
  }
  if (!best[current] || ranked.severity > best[current]->severity) {
    best[current] = ranked;
  }
}

bool alert_in_scope(SQLite::Database& conn, const zv::client::OmbrexScope& scope,
                    const std::string& alert_id) {
  zv::service::CachedStatement query(conn, kAlertInScope);
  zv::service::bind_values(*query, alert_id, scope.get_universe(), scope.get_project());
  query->executeStep();
  return query->getColumn(0).getInt64() > 0;
}

// Reads each bucket's winner whole into its place.
void read_winners(SQLite::Database& conn, const std::vector<std::optional<std::int64_t>>& best,
                  std::vector<std::optional<AlertEvaluation>>& winners) {
  std::vector<std::pair<std::int64_t, std::size_t>> bucket_of_id;  // (id, bucket), by id
  auto ids = nlohmann::json::array();
  for (std::size_t k = 0; k < best.size(); ++k) {
    if (best[k]) {
      bucket_of_id.emplace_back(*best[k], k);
      ids.push_back(*best[k]);
    }
  }
  std::ranges::sort(bucket_of_id);
  zv::service::CachedStatement query(conn, kEvaluationsByIds);
  zv::service::bind_values(*query, ids.dump());
  std::size_t next = 0;
  while (query->executeStep()) {
    AlertEvaluation row = read_row<AlertEvaluation>(*query);
    if (next < bucket_of_id.size() && bucket_of_id[next].first == row.id) {
      winners[bucket_of_id[next++].second] = std::move(row);
    }
  }
  if (next != bucket_of_id.size()) {
    throw std::runtime_error("an evaluation vanished inside the summary's snapshot");
  }
}

}  // namespace

std::vector<std::optional<std::int64_t>> most_severe_evaluation_ids(
    SQLite::Database& conn, const std::string& alert_id, std::span<const TimeBucket> buckets) {
  std::vector<std::optional<std::int64_t>> ids(buckets.size());
  if (buckets.empty()) {
    return ids;
  }
  zv::service::CachedStatement query(conn, kRanksEndingIn);
  zv::service::bind_values(*query, alert_id, static_cast<double>(buckets.front().start),
                           static_cast<double>(buckets.back().end));
  std::vector<std::optional<Ranked>> best(buckets.size());
  std::size_t current = 0;
  while (query->executeStep()) {
    zv::service::RowReader reader(*query);
    Ranked ranked;
    ranked.id = reader.big_int();
    ranked.evaluation_end = reader.real();
    std::apply([&](auto&... count) { ((count = reader.big_int()), ...); }, ranked.severity);
    keep_most_severe(buckets, best, current, ranked);
  }
  for (std::size_t k = 0; k < best.size(); ++k) {
    if (best[k]) {
      ids[k] = best[k]->id;
    }
  }
  return ids;
}

zv::Result<std::vector<std::optional<AlertEvaluation>>> most_important_evaluations(
    SQLite::Database& conn, const zv::client::OmbrexScope& scope, const std::string& alert_id,
    std::span<const TimeBucket> buckets) {
  std::vector<std::optional<AlertEvaluation>> winners(buckets.size());
  if (buckets.empty()) {
    return winners;
  }
  ZV_TRY(zv::service::with_transaction(
      conn, zv::service::TransactionBehavior::Deferred,
      [&](SQLite::Database& tx) -> zv::Result<void> {
        if (!alert_in_scope(tx, scope, alert_id)) {
          return {};
        }
        read_winners(tx, most_severe_evaluation_ids(tx, alert_id, buckets), winners);
        return {};
      }));
  return winners;
}

}  // namespace zanvil::alerts::store::sqlite
