#include "alerts/src/api/evaluation_buckets_endpoint.hpp"

#include <tuple>
#include <utility>

#include "alerts/src/alert_errors.hpp"
#include "alerts/src/store/alert_evaluation.hpp"
#include "alerts/src/store/store_record.hpp"
#include "service/src/database/bind_values.hpp"
#include "service/src/database/cached_statement.hpp"
#include "service/src/database/database_errors.hpp"

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>
#include <fmt/format.h>

namespace zanvil::alerts::api::evaluation_buckets_endpoint {
namespace {

namespace httpd = zv::service::httpd;

using alert_evaluations_endpoints::AlertEvaluationResp;

// Every evaluation of the alert whose window ended in the range, in the order of their ends:
// one pass over the index on (alert_id, evaluation_end) instead of one query per bucket.
const std::string kEvaluationsEndingIn =
    "SELECT " + store::column_list<store::AlertEvaluation>("alert_evaluations") +
    " FROM alert_evaluations INNER JOIN alerts ON alert_evaluations.alert_id = alerts.id "
    "INNER JOIN projects ON projects.id = alerts.project_id "
    "INNER JOIN universes ON universes.id = projects.universe_id "
    "WHERE universes.name = ? AND projects.name = ? AND alert_evaluations.alert_id = ? "
    "AND alert_evaluations.evaluation_end >= ? AND alert_evaluations.evaluation_end < ? "
    "ORDER BY alert_evaluations.evaluation_end ASC";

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

// The severity of an evaluation, compared as a whole: critical triggers first.
auto severity(const store::AlertEvaluation& evaluation) {
  return std::tuple(evaluation.critical_trigger_count, evaluation.critical_group_count,
                    evaluation.warning_trigger_count, evaluation.warning_group_count);
}

// Evaluations arrive in the order of their ends, so the bucket index only moves forward. The
// bucket is found by comparing with its bounds as doubles, exactly as a query per bucket would.
void keep_most_severe(std::vector<Bucket>& buckets, std::size_t& current,
                      store::AlertEvaluation evaluation) {
  while (current + 1 < buckets.size() &&
         evaluation.evaluation_end >= static_cast<double>(buckets[current + 1].start)) {
    ++current;
  }
  auto& best = buckets[current].evaluation;
  if (!best || severity(evaluation) > severity(best->row)) {
    best = AlertEvaluationResp{std::move(evaluation)};
  }
}

zv::Result<void> fill_buckets(SQLite::Database& conn, const zv::client::OmbrexScope& scope,
                              const MostImportantEvaluationQparams& params,
                              std::vector<Bucket>& buckets) {
  if (buckets.empty()) {
    return {};
  }
  return zv::service::catch_sqlite([&] {
    zv::service::CachedStatement query(conn, kEvaluationsEndingIn);
    zv::service::bind_values(*query, scope.get_universe(), scope.get_project(), params.alert_id,
                             static_cast<double>(params.start_time),
                             static_cast<double>(params.end_time));
    std::size_t current = 0;
    while (query->executeStep()) {
      keep_most_severe(buckets, current, store::read_row<store::AlertEvaluation>(*query));
    }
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
