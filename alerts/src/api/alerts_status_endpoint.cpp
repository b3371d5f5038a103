/*
 * Builds the alerts status page. list_blocking takes one clock reading, derives 48 aligned
 * half-hour buckets ending with the current one, and asks the history for a page of alert statuses
 * carrying one outcome per bucket. Each item keeps the same start_time, and to_json rebuilds each
 * bucket's bounds from it and the bucket's index.
 */
#include "alerts/src/api/alerts_status_endpoint.hpp"

#include <cmath>
#include <optional>
#include <utility>
#include <vector>

namespace zanvil::alerts::api::alerts_status_endpoint {
namespace {

// An absent outcome is JSON null, and an outcome without error text has error null.
nlohmann::ordered_json outcome_json(const std::optional<store::EvaluationOutcome>& outcome) {
  if (!outcome) {
    return nullptr;
  }
  auto out = nlohmann::ordered_json::object();
  out["evaluated_at"] = outcome->evaluated_at;
  out["error"] = outcome->error ? nlohmann::ordered_json(*outcome->error) : nullptr;
  out["critical_trigger_count"] = outcome->critical_trigger_count;
  out["critical_group_count"] = outcome->critical_group_count;
  out["warning_trigger_count"] = outcome->warning_trigger_count;
  out["warning_group_count"] = outcome->warning_group_count;
  return out;
}

std::vector<store::TimeBucket> buckets_from(std::int64_t start_time) {
  std::vector<store::TimeBucket> buckets;
  buckets.reserve(kBucketCount);
  for (std::int64_t k = 0; k < kBucketCount; ++k) {
    // Bucket k covers start_time + k*1800 up to start_time + (k+1)*1800; with start_time 0, bucket
    // 1 is [1800, 3600).
    const std::int64_t start = start_time + k * kBucketPeriod;
    buckets.push_back({start, start + kBucketPeriod});
  }
  return buckets;
}

}  // namespace

nlohmann::ordered_json to_json(const AlertStatusResp& item) {
  const store::AlertStatus& status = item.status;
  auto out = nlohmann::ordered_json::object();
  out["id"] = status.id;
  out["name"] = status.name;
  out["enabled"] = status.enabled;
  out["mute_until"] = status.mute_until;
  out["firing"] = status.firing;
  out["latest_evaluation"] = outcome_json(status.latest_evaluation);
  auto& day = out["last_24_hours"] = nlohmann::ordered_json::object();
  day["start_time"] = item.start_time;
  // The end is start_time plus 48 * 1800 = 86400 seconds, one day after the first bucket's start.
  day["end_time"] = item.start_time + kBucketCount * kBucketPeriod;
  day["period"] = kBucketPeriod;
  auto& buckets = day["buckets"] = nlohmann::ordered_json::array();
  // Bounds are recomputed from start_time and the index with the same formula buckets_from used
  // for the query.
  for (std::size_t k = 0; k < status.buckets.size(); ++k) {
    const std::int64_t start = item.start_time + static_cast<std::int64_t>(k) * kBucketPeriod;
    auto bucket = nlohmann::ordered_json::object();
    bucket["start"] = start;
    bucket["end"] = start + kBucketPeriod;
    bucket["evaluation"] = outcome_json(status.buckets[k]);
    buckets.push_back(std::move(bucket));
  }
  return out;
}

std::int64_t first_bucket_start(double now) {
  // Example: for now = 90000.5, floor(90000.5 / 1800) = 50, so the current bucket starts at 90000.
  // The first bucket starts at 90000 - 47*1800 = 5400, and the 48th, [90000, 91800), holds now.
  const auto current_start =
      static_cast<std::int64_t>(std::floor(now / kBucketPeriod)) * kBucketPeriod;
  return current_start - (kBucketCount - 1) * kBucketPeriod;
}

zv::Result<zv::service::httpd::ListResponse<AlertStatusResp>> list_blocking(
    const ApiService& api, const StatusQparams& params,
    const zv::service::SessionProjectRequest& request) {
  const std::string after = ZV_TRY(page_lower_bound(params.page_token, "invalid"));
  // The clock is read once per request, so every item of the page shares the same bucket bounds.
  const std::int64_t start_time = first_bucket_start(api.clock());
  const std::vector<store::TimeBucket> buckets = buckets_from(start_time);
  auto statuses = ZV_TRY(api.store.history()->alert_statuses(request.scope, after,
                                                             params.limit_or_default(), buckets));
  std::vector<AlertStatusResp> items;
  items.reserve(statuses.size());
  for (store::AlertStatus& status : statuses) {
    items.push_back({std::move(status), start_time});
  }
  return keyset_page(std::move(items), [](const AlertStatusResp& item) { return item.status.id; });
}

}  // namespace zanvil::alerts::api::alerts_status_endpoint
