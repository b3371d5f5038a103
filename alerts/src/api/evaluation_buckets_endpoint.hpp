#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "alerts/src/api/alert_evaluations_endpoints.hpp"
#include "alerts/src/store/store.hpp"
#include "service/src/auth/session_project_request.hpp"
#include "service/src/httpd/routing/rejection.hpp"
#include "service/src/httpd/routing/request_context.hpp"
#include "utils/src/error.hpp"

#include <nlohmann/json.hpp>

// The per-bucket summary route: one alert's history cut into equal buckets, each with the most
// severe evaluation whose window ended in it; what a chart of the alert needs.
namespace zanvil::alerts::api::evaluation_buckets_endpoint {

inline constexpr std::int64_t kMaxPeriod = 86400;
inline constexpr std::int64_t kMaxBuckets = 2880;

// MostImportantEvaluationQparams: all four are required whole numbers (seconds); the range is
// [start_time, end_time).
struct MostImportantEvaluationQparams {
  std::string alert_id;
  std::int64_t start_time = 0;
  std::int64_t end_time = 0;
  std::int64_t period = 0;

  static std::expected<MostImportantEvaluationQparams, zv::service::httpd::Rejection> from_request(
      zv::service::httpd::RequestContext& context);
};

// Bucket: [start, end) and its most severe evaluation, if any ended in it.
struct Bucket {
  std::int64_t start = 0;
  std::int64_t end = 0;
  std::optional<alert_evaluations_endpoints::AlertEvaluationResp> evaluation;
};

// BucketEvaluationResp: the request's range and period and the buckets in time order.
struct BucketEvaluationResp {
  std::int64_t start_time = 0;
  std::int64_t end_time = 0;
  std::int64_t period = 0;
  std::vector<Bucket> buckets;
};

nlohmann::ordered_json to_json(const BucketEvaluationResp& response);

// The buckets [start_time + k * period, ...) up to end_time (the last one may be shorter). In
// each, the evaluation with the most critical triggers wins, then the most critical groups,
// warning triggers and warning groups; evaluations equal in all four have no defined order.
// Parameters out of range are alert_errors::InvalidArgError, more than 2880 buckets
// alert_errors::InvariantViolatedError.
zv::Result<BucketEvaluationResp> most_important_evaluation_per_bucket_blocking(
    const store::Store& store, const MostImportantEvaluationQparams& params,
    const zv::service::SessionProjectRequest& request);

}  // namespace zanvil::alerts::api::evaluation_buckets_endpoint
