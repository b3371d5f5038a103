#pragma once

#include <cstdint>

#include "alerts/src/api/endpoint.hpp"
#include "alerts/src/api/paging.hpp"
#include "alerts/src/store/alert_status.hpp"
#include "service/src/auth/session_project_request.hpp"
#include "service/src/httpd/routing/list_response.hpp"
#include "utils/src/error.hpp"

#include <nlohmann/json.hpp>

// GET alerts_status: a page of the project's alerts with what an overview shows of each: its
// state, its latest evaluation and its last 24 hours as half-hour buckets of the most
// important evaluation, so that a page of alerts with their charts costs one request.
namespace zanvil::alerts::api::alerts_status_endpoint {

inline constexpr std::int64_t kBucketPeriod = 1800;
inline constexpr std::int64_t kBucketCount = 48;

// Paged like GET alerts: the token carries the id of the previous page's last alert.
using StatusQparams = PageQparams;

// AlertStatusResp: one alert of the page with the bounds of its buckets: kBucketCount buckets
// of kBucketPeriod seconds from `start_time`.
struct AlertStatusResp {
  store::AlertStatus status;
  std::int64_t start_time = 0;
};

nlohmann::ordered_json to_json(const AlertStatusResp& item);

// The first bucket's start for a request at `now`: the buckets are aligned on the half hour
// and the last one holds `now`, so that consecutive requests draw the same buckets.
std::int64_t first_bucket_start(double now);

// The scope's alerts in id order after the page token's id (reason "invalid" for a bad one).
zv::Result<zv::service::httpd::ListResponse<AlertStatusResp>> list_blocking(
    const ApiService& api, const StatusQparams& params,
    const zv::service::SessionProjectRequest& request);

}  // namespace zanvil::alerts::api::alerts_status_endpoint
