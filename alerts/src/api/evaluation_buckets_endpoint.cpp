#include "alerts/src/api/evaluation_buckets_endpoint.hpp"

#include <algorithm>
#include <optional>
#include <stdexcept>
#include <tuple>
#include <utility>

#include "alerts/src/alert_errors.hpp"
#include "alerts/src/store/alert_evaluation.hpp"
#include "alerts/src/store/store_record.hpp"
#include "service/src/database/bind_values.hpp"
#include "service/src/database/cached_statement.hpp"
#include "service/src/database/database_errors.hpp"
#include "service/src/database/row_reader.hpp"
#include "service/src/database/transaction.hpp"

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>
#include <fmt/format.h>

namespace zanvil::alerts::api::evaluation_buckets_endpoint {
namespace {

namespace httpd = zv::service::httpd;

using alert_evaluations_endpoints::AlertEvaluationResp;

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
const std::string kEvaluationsByIds = store::select_sql<store::AlertEvaluation>() +
                                      " WHERE id IN (SELECT value FROM json_each(?)) ORDER BY id";

// Severity: the four counts in the order they rank evaluations, critical triggers first.
using Severity = std::tuple<std::int64_t, std::int64_t, std::int64_t, std::int64_t>;

// Ranked: an evaluation as the pass sees it.
struct Ranked {
  std::int64_t id = 0;
  double evaluation_end = 0;
  Severity severity;
};

zv::Result<std::int64_t> checked_bucket_count(const MostImportantEvaluationQparams& params) {
  using alert_errors::err_invalid_arg;
  if (params.period <= 0) {
    return zv::fail(err_invalid_arg("period", "must be strictly positive"));
  }
  if (params.period > kMaxPeriod) {
    return zv::fail(
        err_invalid_arg("period", fmt::format("Must be less than {} seconds", kMaxPeriod)));
  }
  if (params.start_time < 0) {
    return zv::fail(err_invalid_arg("start_time", "Must be positive"));
  }
  if (params.end_time < 0) {
    return zv::fail(err_invalid_arg("end_time", "Must be positive"));
  }
  if (params.end_time < params.start_time) {
    return zv::fail(err_invalid_arg("end_time", "must be greater than start_time"));
  }
  // Rounded up without forming end - start + period - 1, which could overflow.
  const std::int64_t span = params.end_time - params.start_time;
  const std::int64_t count = span / params.period + (span % params.period != 0 ? 1 : 0);
  if (count > kMaxBuckets) {
    return zv::fail(alert_errors::InvariantViolatedError{fmt::format(
        "Parameters to this endpoint would result in more than {} buckets", kMaxBuckets)});
  }
  return count;
}

std::vector<Bucket> empty_buckets(const MostImportantEvaluationQparams& params,
                                  std::int64_t count) {
  std::vector<Bucket> buckets;
  buckets.reserve(static_cast<std::size_t>(count));
  for (std::int64_t k = 0; k < count; ++k) {
    const std::int64_t start = params.start_time + k * params.period;
    // Only the last bucket is cut short; comparing first keeps start + period from overflowing.
    const std::int64_t end =
        params.end_time - start <= params.period ? params.end_time : start + params.period;
    buckets.push_back({start, end, std::nullopt});
  }
  return buckets;
}

// Evaluations arrive in the order of their ends, so the bucket index only moves forward. The
// bucket is found by comparing with its bounds as doubles, exactly as a query per bucket would;
// of equal severities the first one stays.
void keep_most_severe(const std::vector<Bucket>& buckets, std::vector<std::optional<Ranked>>& best,
                      std::size_t& current, const Ranked& ranked) {
  while (current + 1 < buckets.size() &&
         ranked.evaluation_end >= static_cast<double>(buckets[current + 1].start)) {
    ++current;
  }
  if (!best[current] || ranked.severity > best[current]->severity) {
    best[current] = ranked;
  }
}

std::vector<std::optional<Ranked>> most_severe_per_bucket(
    SQLite::Database& conn, const MostImportantEvaluationQparams& params,
    const std::vector<Bucket>& buckets) {
  zv::service::CachedStatement query(conn, kRanksEndingIn);
  zv::service::bind_values(*query, params.alert_id, static_cast<double>(params.start_time),
                           static_cast<double>(params.end_time));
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
  return best;
}

bool alert_in_scope(SQLite::Database& conn, const zv::client::OmbrexScope& scope,
                    const std::string& alert_id) {
  zv::service::CachedStatement query(conn, kAlertInScope);
  zv::service::bind_values(*query, alert_id, scope.get_universe(), scope.get_project());
  query->executeStep();
  return query->getColumn(0).getInt64() > 0;
}

// Reads each bucket's winner whole into its bucket.
void read_winners(SQLite::Database& conn, const std::vector<std::optional<Ranked>>& best,
                  std::vector<Bucket>& buckets) {
  std::vector<std::pair<std::int64_t, std::size_t>> bucket_of_id;  // (id, bucket), by id
  auto ids = nlohmann::json::array();
  for (std::size_t k = 0; k < best.size(); ++k) {
    if (best[k]) {
      bucket_of_id.emplace_back(best[k]->id, k);
      ids.push_back(best[k]->id);
    }
  }
  std::ranges::sort(bucket_of_id);
  zv::service::CachedStatement query(conn, kEvaluationsByIds);
  zv::service::bind_values(*query, ids.dump());
  std::size_t next = 0;
  while (query->executeStep()) {
    store::AlertEvaluation row = store::read_row<store::AlertEvaluation>(*query);
    if (next < bucket_of_id.size() && bucket_of_id[next].first == row.id) {
      buckets[bucket_of_id[next++].second].evaluation = AlertEvaluationResp{std::move(row)};
    }
  }
  if (next != bucket_of_id.size()) {
    throw std::runtime_error("an evaluation vanished inside the summary's snapshot");
  }
}

// Ranks the evaluations, then reads the winner of each bucket whole, in one snapshot.
zv::Result<void> fill_buckets(SQLite::Database& conn, const zv::client::OmbrexScope& scope,
                              const MostImportantEvaluationQparams& params,
                              std::vector<Bucket>& buckets) {
  if (buckets.empty()) {
    return {};
  }
  return zv::service::with_transaction(
      conn, zv::service::TransactionBehavior::Deferred,
      [&](SQLite::Database& tx) -> zv::Result<void> {
        if (!alert_in_scope(tx, scope, params.alert_id)) {
          return {};
        }
        read_winners(tx, most_severe_per_bucket(tx, params, buckets), buckets);
        return {};
      });
}

nlohmann::ordered_json bucket_json(const Bucket& bucket) {
  auto out = nlohmann::ordered_json::object();
  out["start"] = bucket.start;
  out["end"] = bucket.end;
  out["evaluation"] =
      bucket.evaluation ? alert_evaluations_endpoints::to_json(*bucket.evaluation) : nullptr;
  return out;
}

}  // namespace

std::expected<MostImportantEvaluationQparams, httpd::Rejection>
MostImportantEvaluationQparams::from_request(httpd::RequestContext& context) {
  MostImportantEvaluationQparams params;
  params.alert_id = ZV_TRY(context.query_required<std::string>("alert_id"));
  params.start_time = ZV_TRY(context.query_required<std::int64_t>("start_time"));
  params.end_time = ZV_TRY(context.query_required<std::int64_t>("end_time"));
  params.period = ZV_TRY(context.query_required<std::int64_t>("period"));
  return params;
}

nlohmann::ordered_json to_json(const BucketEvaluationResp& response) {
  auto out = nlohmann::ordered_json::object();
  out["start_time"] = response.start_time;
  out["end_time"] = response.end_time;
  out["period"] = response.period;
  auto& buckets = out["buckets"] = nlohmann::ordered_json::array();
  for (const Bucket& bucket : response.buckets) {
    buckets.push_back(bucket_json(bucket));
  }
  return out;
}

zv::Result<BucketEvaluationResp> most_important_evaluation_per_bucket_blocking(
    const zv::service::Database& database, const MostImportantEvaluationQparams& params,
    const zv::service::SessionProjectRequest& request) {
  const std::int64_t count = ZV_TRY(checked_bucket_count(params));
  std::vector<Bucket> buckets = empty_buckets(params, count);
  auto conn = ZV_TRY(database.get_sqlite_conn());
  ZV_TRY(fill_buckets(*conn, request.scope, params, buckets));
  return BucketEvaluationResp{params.start_time, params.end_time, params.period,
                              std::move(buckets)};
}

}  // namespace zanvil::alerts::api::evaluation_buckets_endpoint
