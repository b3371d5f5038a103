/*
 * Cuts one alert's [start_time, end_time) range into period-long buckets and fills each with its
 * winning evaluation. The parameters are checked and the bucket count is found first. Empty
 * buckets are then built, and only their bounds go to the history store. The store's answers are
 * matched back to the buckets by index, so a bucket with no winner keeps an empty evaluation,
 * which is written as null.
 */
#include "alerts/src/api/evaluation_buckets_endpoint.hpp"

#include <optional>
#include <utility>
#include <vector>

#include "alerts/src/alert_errors.hpp"

#include <fmt/format.h>

namespace zanvil::alerts::api::evaluation_buckets_endpoint {
namespace {

namespace httpd = zv::service::httpd;

using alert_evaluations_endpoints::AlertEvaluationResp;

// Number of buckets, rounded up. For example, start 0, end 250 and period 100 give a span of 250,
// so 2 full buckets plus 1 partial one makes 3. When start equals end the count is 0 and the list
// is empty.
zv::Result<std::int64_t> checked_bucket_count(const MostImportantEvaluationQparams& params) {
  using alert_errors::err_invalid_arg;
  if (params.period <= 0) {
    return zv::fail(err_invalid_arg("period", "must be strictly positive"));
  }
  // The period may be at most 86400 seconds; a zero or negative period was already refused above,
  // so the division below is never by zero.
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
  // Equal bounds are allowed and give no buckets.
  if (params.end_time < params.start_time) {
    return zv::fail(err_invalid_arg("end_time", "must be greater than start_time"));
  }
  // Rounded up without forming end - start + period - 1, which could overflow.
  const std::int64_t span = params.end_time - params.start_time;
  const std::int64_t count = span / params.period + (span % params.period != 0 ? 1 : 0);
  // Too many buckets is an InvariantViolatedError, not an InvalidArgError. For example, period 1
  // over 3000 seconds gives 3000, which is more than 2880.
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
    // For every k below the count, start stays below end_time, so this sum cannot overflow. With
    // 0, 250 and 100 the buckets are [0,100), [100,200) and [200,250).
    const std::int64_t start = params.start_time + k * params.period;
    // Only the last bucket is cut short; comparing first keeps start + period from overflowing.
    const std::int64_t end =
        params.end_time - start <= params.period ? params.end_time : start + params.period;
    buckets.push_back({start, end, std::nullopt});
  }
  return buckets;
}

// The buckets' bounds, as the store reads them.
std::vector<store::TimeBucket> bounds_of(const std::vector<Bucket>& buckets) {
  std::vector<store::TimeBucket> bounds;
  bounds.reserve(buckets.size());
  for (const Bucket& bucket : buckets) {
    bounds.push_back({bucket.start, bucket.end});
  }
  return bounds;
}

// The evaluation member is null when no evaluation ended in the bucket.
nlohmann::ordered_json bucket_json(const Bucket& bucket) {
  auto out = nlohmann::ordered_json::object();
  out["start"] = bucket.start;
  out["end"] = bucket.end;
  out["evaluation"] =
      bucket.evaluation ? alert_evaluations_endpoints::to_json(*bucket.evaluation) : nullptr;
  return out;
}

}  // namespace

// All four parameters are required; a missing or non-integer one is the request context's
// rejection.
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
  // The buckets are written in the order they were built, which is time order.
  auto& buckets = out["buckets"] = nlohmann::ordered_json::array();
  for (const Bucket& bucket : response.buckets) {
    buckets.push_back(bucket_json(bucket));
  }
  return out;
}

zv::Result<BucketEvaluationResp> most_important_evaluation_per_bucket_blocking(
    const store::Store& store, const MostImportantEvaluationQparams& params,
    const zv::service::SessionProjectRequest& request) {
  const std::int64_t count = ZV_TRY(checked_bucket_count(params));
  std::vector<Bucket> buckets = empty_buckets(params, count);
  auto winners = ZV_TRY(store.history()->most_important_evaluation_per_bucket(
      request.scope, params.alert_id, bounds_of(buckets)));
  for (std::size_t k = 0; k < buckets.size(); ++k) {
    // Each winner is moved into its bucket at the same index as the bounds that were sent to the
    // store.
    if (winners[k]) {
      buckets[k].evaluation = AlertEvaluationResp{std::move(*winners[k])};
    }
  }
  return BucketEvaluationResp{params.start_time, params.end_time, params.period,
                              std::move(buckets)};
}

}  // namespace zanvil::alerts::api::evaluation_buckets_endpoint
