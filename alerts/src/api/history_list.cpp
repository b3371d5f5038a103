/*
 * Parses the query of the evaluation and notification history lists in two steps. from_request
 * reads the raw values, with the window bounds under names the caller picks. parse_history_window
 * turns them into numbers and a page cursor, and history_page_query copies them into the store's
 * query. Both steps should get the same names, so that an error names the parameter the client
 * sent.
 */
#include "alerts/src/api/history_list.hpp"

#include <limits>

#include "alerts/src/alert_errors.hpp"
#include "alerts/src/api/conv_f64_optional.hpp"

namespace zanvil::alerts::api {

namespace httpd = zv::service::httpd;

std::expected<HistoryListQparams, httpd::Rejection> HistoryListQparams::from_request(
    httpd::RequestContext& context, std::string_view start_name, std::string_view end_name) {
  HistoryListQparams params;
  params.limit = ZV_TRY(context.query_optional<std::int64_t>("limit"));
  params.alert_id = ZV_TRY(context.query_optional<std::string>("alert_id"));
  params.window_start = ZV_TRY(context.query_optional<std::string>(start_name));
  params.window_end = ZV_TRY(context.query_optional<std::string>(end_name));
  params.page_token = ZV_TRY(context.query_optional<std::string>("page_token"));
  return params;
}

zv::Result<HistoryWindow> parse_history_window(const HistoryListQparams& params,
                                               std::string_view start_name,
                                               std::string_view end_name, HistoryPageToken first) {
  HistoryWindow window;
  // The token is decoded first, so a bad token is reported before any bad bound.
  window.after = ZV_TRY(decode_history_page_token(params.page_token, first));
  // With no start, the window begins at 0.0.
  window.start = ZV_TRY(conv_f64_optional(start_name, params.window_start)).value_or(0.0);
  // With no end, the window runs to the largest finite double, so the list has no upper bound.
  window.end = ZV_TRY(conv_f64_optional(end_name, params.window_end))
                   .value_or(std::numeric_limits<double>::max());
  window.limit = params.limit.value_or(kDefaultHistoryLimit);
  // A limit of 0 passes this check; only a negative one is an error.
  if (window.limit < 0) {
    return zv::fail(alert_errors::err_invalid_arg("limit", "must be >= 0"));
  }
  return window;
}

store::HistoryPageQuery history_page_query(const HistoryWindow& window,
                                           const std::optional<std::string>& alert_id) {
  return store::HistoryPageQuery{.start = window.start,
                                 .end = window.end,
                                 .after_time = window.after.time,
                                 .after_id = window.after.id,
                                 .limit = window.limit,
                                 .alert_id = alert_id};
}

}  // namespace zanvil::alerts::api
