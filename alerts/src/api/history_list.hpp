#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "alerts/src/api/history_page_token.hpp"
#include "client/src/ombrex_scope.hpp"
#include "service/src/database/bind_values.hpp"
#include "service/src/database/cached_statement.hpp"
#include "service/src/database/database_errors.hpp"
#include "service/src/httpd/routing/rejection.hpp"
#include "service/src/httpd/routing/request_context.hpp"
#include "utils/src/error.hpp"

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>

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

// The rows of one page, each read with `read_row(statement)`. `sql` takes the project's and
// the universe's names, the window's start and end, the token's time twice and its id, then
// the alert id when `alert_id` is given (its own statement), and last the limit.
template <class ReadRow>
auto read_history_page(SQLite::Database& conn, const std::string& sql,
                       const zv::client::OmbrexScope& scope, const HistoryWindow& window,
                       const std::optional<std::string>& alert_id, ReadRow read_row) {
  return zv::service::catch_sqlite([&] {
    zv::service::CachedStatement query(conn, sql);
    zv::service::bind_values(*query, scope.get_project(), scope.get_universe(), window.start,
                             window.end, window.after.time, window.after.time, window.after.id);
    int next = 8;
    if (alert_id) {
      zv::service::bind_value(*query, next++, *alert_id);
    }
    zv::service::bind_value(*query, next, window.limit);
    std::vector<std::invoke_result_t<ReadRow&, const SQLite::Statement&>> rows;
    while (query->executeStep()) {
      rows.push_back(read_row(*query));
    }
    return rows;
  });
}

}  // namespace zanvil::alerts::api
