#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "alerts/src/store/error_log_entry.hpp"
#include "alerts/src/store/history_store.hpp"
#include "alerts/src/store/store.hpp"
#include "service/src/auth/session_project_request.hpp"
#include "service/src/httpd/routing/list_response.hpp"
#include "service/src/httpd/routing/rejection.hpp"
#include "service/src/httpd/routing/request_context.hpp"
#include "utils/src/error.hpp"

#include <nlohmann/json.hpp>

namespace zanvil::alerts::store {

// The error log's JSON form of an entry, declared beside the record so that the reply of the
// route finds it.
nlohmann::ordered_json to_json(const ErrorLogEntry& entry);

}  // namespace zanvil::alerts::store

// The error log route: the newest errors of the project's evaluations and deliveries in one
// list, newest first. It has no paging; `limit` bounds the answer.
namespace zanvil::alerts::api::error_log_endpoint {

inline constexpr std::uint32_t kDefaultLimit = 100;

// ErrorLogQparams: the query parameters; the time bounds are float text.
struct ErrorLogQparams {
  std::optional<std::string> alert_id;
  std::optional<std::string> target_id;  // narrows delivery errors only
  std::optional<std::string> start_time;
  std::optional<std::string> end_time;
  std::optional<bool> include_transient;  // default false
  std::optional<std::uint32_t> limit;     // default 100

  static std::expected<ErrorLogQparams, zv::service::httpd::Rejection> from_request(
      zv::service::httpd::RequestContext& context);
};

// ErrorLogFilter: the parsed parameters the store's readers take.
using store::ErrorLogFilter;
// ErrorLogEntry: one error. `transient` marks the last error of a delivery still pending.
using store::ErrorLogEntry;
using store::to_json;

// The newest `limit` entries of all sources together, newest first; next_page_token is null.
zv::Result<zv::service::httpd::ListResponse<ErrorLogEntry>> error_log_blocking(
    const store::Store& store, const ErrorLogQparams& params,
    const zv::service::SessionProjectRequest& request);

}  // namespace zanvil::alerts::api::error_log_endpoint
