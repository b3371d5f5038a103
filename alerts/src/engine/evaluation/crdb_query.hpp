#pragma once

#include <chrono>
#include <string_view>

#include "crdb/src/aggregation_response/aggregation_response.hpp"
#include "crdb/src/request/request.hpp"
#include "utils/src/error.hpp"
#include "utils/src/time_helpers.hpp"

namespace zv::service {
class ServiceCore;
}

namespace zanvil::alerts {

// The caller tag of the evaluation loop's query-server client (its own connection pool).
inline constexpr std::string_view kEvaluationClientTag =
    "zanvil_alerts::implementation::alert_evaluation_loop";
// How long one query may take on the wire before the evaluation gives up on it.
inline constexpr zv::utils::Duration kQueryRequestTimeout = std::chrono::seconds(7);
// The most of the query server's error text that an evaluation keeps.
inline constexpr std::size_t kMaxStoredServerMessageBytes = 4096;
// The most of an answer that the debug log shows.
inline constexpr std::size_t kMaxLoggedAnswerBytes = 500;

// CrdbQuery: one aggregation query of an alert: where it goes and what it asks.
struct CrdbQuery {
  std::string_view universe;
  std::string_view project;
  const zv::crdb::Request& request;
  zv::utils::Duration timeout = kQueryRequestTimeout;
};

// Sends the query to the query server of its universe with the service's session token there,
// and reads the answer as an aggregation answer whatever the HTTP status. A universe without
// a login is NotFoundError "Universe <name>"; a failure to send is RequestFailedError "query";
// an answer that is not UTF-8 fails; any other unreadable answer is RequestFailedError "crdb"
// with the server's error message (or the whole body), cut to 4096 bytes.
zv::Result<zv::crdb::AggregationResponse> run_crdb_query(const zv::service::ServiceCore& service,
                                                         const CrdbQuery& query);

}  // namespace zanvil::alerts
