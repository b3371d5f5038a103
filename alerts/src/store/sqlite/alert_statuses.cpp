/*
 * Builds the status page of a project's alerts on SQLite inside one deferred transaction, so every
 * read sees the same snapshot. It reads a keyset page of the scope's alerts, then for each alert
 * its latest evaluation and, per time bucket, the outcome of the bucket's winning evaluation.
 * most_severe_evaluation_ids picks the winner ids. One statement fetches all their outcomes
 * through a bound JSON id list, and the results are put back in bucket order, with buckets that
 * have no winner left empty.
 */
#include "alerts/src/store/sqlite/alert_statuses.hpp"

#include <map>
#include <optional>
#include <string>
#include <utility>

#include "alerts/src/store/sqlite/evaluation_buckets.hpp"
#include "alerts/src/store/sqlite/project_rows.hpp"
#include "service/src/database/bind_values.hpp"
#include "service/src/database/cached_statement.hpp"
#include "service/src/database/row_reader.hpp"
#include "service/src/database/transaction.hpp"

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>
#include <nlohmann/json.hpp>

namespace zanvil::alerts::store::sqlite {
namespace {

// The same keyset order as the list of alerts: the index on (project_id, id) serves both the
// condition and the order.
const std::string kStatusPage =
    "SELECT alerts.id, alerts.name, alerts.enabled, alerts.mute_until, alerts.firing "
    "FROM universes INNER JOIN projects ON universes.id = projects.universe_id "
    "INNER JOIN alerts ON projects.id = alerts.project_id "
    "WHERE projects.name = ? AND universes.name = ? AND alerts.id > ? "
    "ORDER BY alerts.id ASC LIMIT ?";

// Must stay in the order read_outcome reads, which is also the order kLatestOutcomeStatement
// selects.
const std::string kOutcomeColumns =
    "evaluated_at, error, critical_trigger_count, critical_group_count, "
    "warning_trigger_count, warning_group_count";

// A std::string copy of the header's view, so CachedStatement gets the same kind of argument as
// for the other statements here.
const std::string kLatestOutcome(kLatestOutcomeStatement);

// The buckets' winners, bound as one JSON array of ids.
const std::string kOutcomesByIds = "SELECT id, " + kOutcomeColumns +
                                   " FROM alert_evaluations "
                                   "WHERE id IN (SELECT value FROM json_each(?))";

// Reads columns in kStatusPage's select order: id, name, enabled, mute_until, firing.
AlertStatus read_status_row(const SQLite::Statement& row) {
  zv::service::RowReader reader(row);
  AlertStatus status;
  status.id = reader.text();
  status.name = reader.text();
  status.enabled = reader.boolean();
  status.mute_until = reader.real();
  status.firing = reader.boolean();
  return status;
}

// `first_column` lets kOutcomesByIds skip its leading id column, while kLatestOutcome starts at
// column 0.
EvaluationOutcome read_outcome(const SQLite::Statement& row, int first_column) {
  zv::service::RowReader reader(row, first_column);
  EvaluationOutcome outcome;
  outcome.evaluated_at = reader.real();
  outcome.error = reader.optional_text();
  outcome.critical_trigger_count = reader.big_int();
  outcome.critical_group_count = reader.big_int();
  outcome.warning_trigger_count = reader.big_int();
  outcome.warning_group_count = reader.big_int();
  return outcome;
}

// Returns nullopt when the alert has no evaluations yet.
std::optional<EvaluationOutcome> latest_outcome(SQLite::Database& conn,
                                                const std::string& alert_id) {
  zv::service::CachedStatement query(conn, kLatestOutcome);
  zv::service::bind_values(*query, alert_id);
  if (!query->executeStep()) {
    return std::nullopt;
  }
  return read_outcome(*query, 0);
}

// Returns one entry per bucket, in the order of `buckets`.
std::vector<std::optional<EvaluationOutcome>> bucket_outcomes(SQLite::Database& conn,
                                                              const std::string& alert_id,
                                                              std::span<const TimeBucket> buckets) {
  const std::vector<std::optional<std::int64_t>> winner_ids =
      most_severe_evaluation_ids(conn, alert_id, buckets);
  // Only present winners are bound. For example, winners [7, none, 9] bind "[7,9]" and come back
  // as [outcome 7, empty, outcome 9].
  auto ids = nlohmann::json::array();
  for (const auto& id : winner_ids) {
    if (id) {
      ids.push_back(*id);
    }
  }
  std::map<std::int64_t, EvaluationOutcome> outcome_of_id;
  // With no winners at all, the query is skipped and every bucket stays empty.
  if (!ids.empty()) {
    zv::service::CachedStatement query(conn, kOutcomesByIds);
    zv::service::bind_values(*query, ids.dump());
    while (query->executeStep()) {
      // The query returns rows in no fixed order, so outcomes are keyed by id and placed back by
      // position below.
      outcome_of_id.emplace(query->getColumn(0).getInt64(), read_outcome(*query, 1));
    }
  }
  // Sized by buckets so each bucket has a slot. The loop then walks winner_ids, which has one
  // entry per bucket.
  std::vector<std::optional<EvaluationOutcome>> outcomes(buckets.size());
  for (std::size_t k = 0; k < winner_ids.size(); ++k) {
    // Read in the same snapshot as the ranks, so every winner is there.
    if (winner_ids[k]) {
      outcomes[k] = outcome_of_id.at(*winner_ids[k]);
    }
  }
  return outcomes;
}

}  // namespace

zv::Result<std::vector<AlertStatus>> read_alert_statuses(SQLite::Database& conn,
                                                         const zv::client::OmbrexScope& scope,
                                                         std::string_view after_id,
                                                         std::uint32_t limit,
                                                         std::span<const TimeBucket> buckets) {
  // A deferred transaction takes its read snapshot at the first read and keeps it for every
  // statement in the lambda.
  return zv::service::with_transaction(
      conn, zv::service::TransactionBehavior::Deferred,
      [&](SQLite::Database& tx) -> zv::Result<std::vector<AlertStatus>> {
        // The page holds only the scope's alerts, so the reads per alert need no scope check.
        std::vector<AlertStatus> statuses =
            ZV_TRY(read_keyset_page(tx, kStatusPage, scope, after_id, limit, read_status_row));
        // Each alert costs a latest-outcome seek plus a bucket pass and at most one outcome read,
        // so cost grows with `limit`.
        for (AlertStatus& status : statuses) {
          status.latest_evaluation = latest_outcome(tx, status.id);
          status.buckets = bucket_outcomes(tx, status.id, buckets);
        }
        return statuses;
      });
}

}  // namespace zanvil::alerts::store::sqlite
