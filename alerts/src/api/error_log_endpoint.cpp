/*
 * Serves the error log list. The request's query values are read as text and options, then parsed
 * into the store's filter; a time bound that is not a float is rejected before the store is asked.
 * The history store returns rows that may come from several sources and are not in overall order,
 * so they are sorted newest first and cut to the limit. An entry's JSON writes a missing target or
 * alert id as null.
 */
#include "alerts/src/api/error_log_endpoint.hpp"

#include <algorithm>
#include <cmath>
#include <utility>

#include "alerts/src/api/conv_f64_optional.hpp"

namespace zanvil::alerts::store {

nlohmann::ordered_json to_json(const ErrorLogEntry& entry) {
  auto out = nlohmann::ordered_json::object();
  // An absent id becomes JSON null rather than being left out, so every entry has all five members
  // in the same order.
  out["target_id"] = entry.target_id ? nlohmann::ordered_json(*entry.target_id) : nullptr;
  out["alert_id"] = entry.alert_id ? nlohmann::ordered_json(*entry.alert_id) : nullptr;
  out["timestamp"] = entry.timestamp;
  out["transient"] = entry.transient;
  out["message"] = entry.message;
  return out;
}

}  // namespace zanvil::alerts::store

namespace zanvil::alerts::api::error_log_endpoint {
namespace {

namespace httpd = zv::service::httpd;

// Newest first, a NaN time counting as the newest of all.
bool newer(const ErrorLogEntry& a, const ErrorLogEntry& b) {
  // NaN compares false both ways, so a plain `>` would not be a strict weak ordering for the sort.
  // Here two NaNs count as equal, and a NaN comes before any number.
  if (std::isnan(a.timestamp) || std::isnan(b.timestamp)) {
    return std::isnan(a.timestamp) && !std::isnan(b.timestamp);
  }
  return a.timestamp > b.timestamp;
}

zv::Result<ErrorLogFilter> parse_filter(const ErrorLogQparams& params) {
  ErrorLogFilter filter;
  filter.start_time = ZV_TRY(conv_f64_optional("start_time", params.start_time));
  filter.end_time = ZV_TRY(conv_f64_optional("end_time", params.end_time));
  filter.alert_id = params.alert_id;
  filter.target_id = params.target_id;
  // `limit` is unsigned, so it is never negative; with no `limit` it is 100.
  filter.limit = params.limit.value_or(kDefaultLimit);
  // Transient errors are left out unless the client asks for them.
  filter.include_transient = params.include_transient.value_or(false);
  return filter;
}

// The newest `limit` of the entries, newest first.
std::vector<ErrorLogEntry> newest_errors(std::vector<ErrorLogEntry> entries, std::int64_t limit) {
  // Each source holds its newest `limit` rows, so the newest `limit` of them all are here.
  std::ranges::sort(entries, newer);
  // A uint32 limit always fits in size_t. For example, two sources of 100 rows each with limit 100
  // sort to 200 rows, and the oldest 100 are dropped.
  if (entries.size() > static_cast<std::size_t>(limit)) {
    entries.resize(static_cast<std::size_t>(limit));
  }
  return entries;
}

}  // namespace

std::expected<ErrorLogQparams, httpd::Rejection> ErrorLogQparams::from_request(
    httpd::RequestContext& context) {
  ErrorLogQparams params;
  params.alert_id = ZV_TRY(context.query_optional<std::string>("alert_id"));
  params.target_id = ZV_TRY(context.query_optional<std::string>("target_id"));
  params.start_time = ZV_TRY(context.query_optional<std::string>("start_time"));
  params.end_time = ZV_TRY(context.query_optional<std::string>("end_time"));
  params.include_transient = ZV_TRY(context.query_optional<bool>("include_transient"));
  params.limit = ZV_TRY(context.query_optional<std::uint32_t>("limit"));
  return params;
}

zv::Result<httpd::ListResponse<ErrorLogEntry>> error_log_blocking(
    const store::Store& store, const ErrorLogQparams& params,
    const zv::service::SessionProjectRequest& request) {
  const ErrorLogFilter filter = ZV_TRY(parse_filter(params));
  auto entries = ZV_TRY(store.history()->error_log(request.scope, filter));
  return httpd::ListResponse<ErrorLogEntry>{newest_errors(std::move(entries), filter.limit),
                                            std::nullopt};
}

}  // namespace zanvil::alerts::api::error_log_endpoint
