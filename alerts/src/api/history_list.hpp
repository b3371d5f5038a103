#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "alerts/src/api/history_page_token.hpp"
#include "alerts/src/store/history_store.hpp"
#include "service/src/httpd/routing/rejection.hpp"
#include "service/src/httpd/routing/request_context.hpp"
#include "utils/src/error.hpp"

// What the evaluations and notifications lists share: a time window given as float text, an
// optional alert, a limit and a page token that carries (time, id) of the last item.
namespace zanvil::alerts::api {

inline constexpr std::int64_t kDefaultHistoryLimit = 50;

// HistoryListQparams: the list's query parameters. The window bounds stay text here, so that a
// value that is no number gets the list's own error rather than the query string's.
struct HistoryListQparams {
  std::optional<std::int64_t> limit;  // default 50; negative is an error
  std::optional<std::string> alert_id;
  std::optional<std::string> window_start;  // default 0
  std::optional<std::string> window_end;    // default the largest finite double
  std::optional<std::string> page_token;

  // The parameters, with the window bounds under the list's names for them.
  static std::expected<HistoryListQparams, zv::service::httpd::Rejection> from_request(
      zv::service::httpd::RequestContext& context, std::string_view start_name,
      std::string_view end_name);
};

// HistoryWindow: the parsed parameters.
struct HistoryWindow {
  HistoryPageToken after;
  double start = 0;
  double end = 0;
  std::int64_t limit = kDefaultHistoryLimit;
};

// The parameters as numbers; `first` is where a list without a token starts. A bound that is
// no float is alert_errors::InvalidArgError with its name and "Not a valid float"; a negative
// limit is one for "limit" with "must be >= 0".
zv::Result<HistoryWindow> parse_history_window(const HistoryListQparams& params,
                                               std::string_view start_name,
                                               std::string_view end_name, HistoryPageToken first);

// The store's query for the page of `window`, of one alert when `alert_id` is given.
store::HistoryPageQuery history_page_query(const HistoryWindow& window,
                                           const std::optional<std::string>& alert_id);

}  // namespace zanvil::alerts::api
