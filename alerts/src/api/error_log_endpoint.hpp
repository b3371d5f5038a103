#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "client/src/ombrex_scope.hpp"
#include "service/src/auth/session_project_request.hpp"
#include "service/src/database/database.hpp"
#include "service/src/httpd/routing/list_response.hpp"
#include "service/src/httpd/routing/rejection.hpp"
#include "service/src/httpd/routing/request_context.hpp"
#include "utils/src/error.hpp"

#include <nlohmann/json.hpp>

namespace SQLite {
class Database;
}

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

// ErrorLogFilter: the parsed parameters the readers take.
struct ErrorLogFilter {
  std::optional<double> start_time;  // inclusive for every source
  std::optional<double> end_time;    // exclusive for evaluations, inclusive for deliveries
  std::optional<std::string> alert_id;
  std::optional<std::string> target_id;
  std::int64_t limit = kDefaultLimit;
  bool include_transient = false;
};

// ErrorLogEntry: one error. `transient` marks the last error of a delivery still pending.
struct ErrorLogEntry {
  std::optional<std::string> target_id;  // absent for evaluation errors
  std::optional<std::string> alert_id;
  double timestamp = 0;
  bool transient = false;
  std::string message;

  bool operator==(const ErrorLogEntry&) const = default;
};

nlohmann::ordered_json to_json(const ErrorLogEntry& entry);

// The newest `limit` errors of the project's failed evaluations, by evaluated_at.
zv::Result<std::vector<ErrorLogEntry>> get_evaluation_errors(SQLite::Database& conn,
                                                             const zv::client::OmbrexScope& scope,
                                                             const ErrorLogFilter& filter);

// The newest `limit` final errors of ended deliveries (by completed_at), followed, with
// `include_transient`, by the newest `limit` last errors of pending ones (by last_tried_at).
zv::Result<std::vector<ErrorLogEntry>> get_notification_errors(SQLite::Database& conn,
                                                               const zv::client::OmbrexScope& scope,
                                                               const ErrorLogFilter& filter);

// The newest `limit` entries of all sources together, newest first; next_page_token is null.
zv::Result<zv::service::httpd::ListResponse<ErrorLogEntry>> error_log_blocking(
    const zv::service::Database& database, const ErrorLogQparams& params,
    const zv::service::SessionProjectRequest& request);

}  // namespace zanvil::alerts::api::error_log_endpoint
