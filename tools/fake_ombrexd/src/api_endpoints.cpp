/*
 * Registers the fake server's HTTP API routes, each one a blocking handler over the shared
 * ServerState. config and login hand out the configuration document, mog runs object actions, and
 * query evaluates aggregation requests. Each handler updates counters in state.stats and reads
 * query parameters and the body through endpoint helpers. On any failure it returns an ApiError
 * early through ZV_TRY. Tokens pass through authenticate, and names through check_universe or
 * check_project, before any stored objects or tables are touched.
 */
#include "tools/fake_ombrexd/src/api_endpoints.hpp"

#include <string>
#include <utility>

#include "client/src/mog/mog_action.hpp"
#include "client/src/ombrex_session.hpp"
#include "crdb/src/request/request.hpp"
#include "tools/fake_ombrexd/src/api_error.hpp"
#include "tools/fake_ombrexd/src/config_document.hpp"
#include "tools/fake_ombrexd/src/endpoint_helpers.hpp"
#include "tools/fake_ombrexd/src/query_evaluator.hpp"
#include "utils/src/log.hpp"

#include <fmt/format.h>

namespace zv::fake_ombrexd {
namespace {

using service::httpd::HttpResponse;
using service::httpd::RequestContext;

constexpr std::string_view kTarget = "fake_ombrexd::api_endpoints";

// Looks the token up among open sessions and returns the session by value.
Result<Session> authenticate(const ServerState& state, const std::string& token) {
  auto session = state.sessions.find(token);
  if (!session) {
    return fail(ApiError::unauthorized("invalid token"));
  }
  return std::move(*session);
}

// Unknown and invisible universes and projects answer alike, so a token learns nothing about
// what it may not see.
Result<void> check_universe(const Session& session, const Description& description,
                            const std::string& universe) {
  if (description.find_universe(universe) == nullptr || !session.access.sees_universe(universe)) {
    return fail(ApiError::not_found(fmt::format("unknown universe '{}'", universe)));
  }
  return {};
}

Result<void> check_project(const Session& session, const Description& description,
                           const std::string& universe, const std::string& project) {
  ZV_TRY(check_universe(session, description, universe));
  const ProjectDescription* found = description.find_project(universe, project);
  // Visibility is checked before deletion, so a deleted project the token cannot see still answers
  // "unknown", and only a visible one reveals that it is deleted.
  if (found == nullptr || !session.access.role(universe, project)) {
    return fail(ApiError::not_found(fmt::format("unknown project '{}/{}'", universe, project)));
  }
  // A project inside a deleted universe counts as deleted too.
  if (found->deleted || description.find_universe(universe)->deleted) {
    return fail(ApiError::not_found(fmt::format("project '{}/{}' is deleted", universe, project)));
  }
  return {};
}

// The document depends on the session's access and on the server's current port.
client::ConfigData session_config(const ServerState& state, const Session& session) {
  return config_document(state.description, session, state.logins.services(), state.port.load(),
                         state.public_url);
}

Result<HttpResponse> config(ServerState& state, RequestContext& context) {
  // Counted before the token is checked, so failed config requests count too.
  state.stats.config_requests += 1;
  const std::string token = ZV_TRY(endpoint::required_query(context, "token"));
  const Session session = ZV_TRY(authenticate(state, token));
  return endpoint::json_answer(client::OrderedJson(session_config(state, session)));
}

Result<std::string> login_header(const RequestContext& context, std::string_view name) {
  // A missing header and an invalid one answer alike, as unauthorized.
  auto value = context.require_header(name);
  if (!value) {
    return fail(ApiError::unauthorized(fmt::format("missing or invalid header {}", name)));
  }
  return std::string(*value);
}

Result<HttpResponse> login(ServerState& state, RequestContext& context) {
  const std::string service = ZV_TRY(login_header(context, "X-Service-Name"));
  const std::string nonce = ZV_TRY(login_header(context, "X-Service-Nonce"));
  const std::string hmac = ZV_TRY(login_header(context, "X-Service-HMAC"));
  // A refused login is counted and logged, and its error is returned unchanged.
  if (auto verified = state.logins.verify(service, nonce, hmac); !verified) {
    state.stats.refused_logins += 1;
    log::warn(kTarget, "Refused the login of service {}: {}", service, verified.error().message());
    return std::unexpected(std::move(verified).error());
  }
  state.stats.logins += 1;
  // The new session is read back through authenticate, so the answer carries the same
  // configuration a later config request with this token would get.
  std::string token = state.sessions.open_service_session(service);
  const Session session = ZV_TRY(authenticate(state, token));
  log::info(kTarget, "Service {} logged in", service);
  const client::OmbrexSession answer{std::move(token), session_config(state, session)};
  return endpoint::json_answer(client::OrderedJson(answer));
}

// The objects a MOG request may touch: what the session sees, narrowed to the universe and the
// project of the query pairs when given.
Result<MogScope> mog_scope(const ServerState& state, const Session& session,
                           RequestContext& context) {
  auto universe = ZV_TRY(endpoint::optional_query(context, "universe"));
  auto project = ZV_TRY(endpoint::optional_query(context, "project"));
  // A project is only named within a universe, so project alone is refused.
  if (project && !universe) {
    return fail(ApiError::invalid_request("query parameter 'project' needs 'universe'"));
  }
  if (universe && project) {
    ZV_TRY(check_project(session, state.description, *universe, *project));
  } else if (universe) {
    ZV_TRY(check_universe(session, state.description, *universe));
  }
  // The scope copies the session's access and the names, so it does not depend on this request's
  // locals. A place without a project passes the project narrowing: with universe u and project p,
  // objects of u/p and of u itself pass, and u/q does not.
  return MogScope([access = session.access, universe = std::move(universe),
                   project = std::move(project)](const MogPlace& place) {
    return access.sees(place) && (!universe || place.universe == *universe) &&
           (!project || !place.project || place.project == *project);
  });
}

Result<HttpResponse> mog(ServerState& state, RequestContext& context) {
  state.stats.mog_requests += 1;
  const std::string token = ZV_TRY(endpoint::required_query(context, "token"));
  const Session session = ZV_TRY(authenticate(state, token));
  const MogScope scope = ZV_TRY(mog_scope(state, session, context));
  const std::string_view body = ZV_TRY(endpoint::body(context.request()));
  auto actions = json::read_document(body, client::mog::read_mog_request_actions);
  if (!actions) {
    return fail(ApiError::invalid_request(actions.error().message()));
  }
  // A malformed action document gives invalid_request, and the actions then run only inside the
  // scope.
  return endpoint::json_answer(client::OrderedJson(state.mog.run(std::move(*actions), scope)));
}

// QueryInFlight: counts a query as in flight while it lives, and keeps the peak.
class QueryInFlight {
 public:
  explicit QueryInFlight(ServerStats& stats) : stats_(stats) {
    // now counts this query too. The loop raises the peak only while it is below now and retries
    // when another thread changed it in between, since compare_exchange_weak reloads peak on
    // failure; e.g. with peak 2 and now 3, the peak becomes 3 unless another thread has already
    // set 3 or more.
    const std::uint64_t now = stats_.queries_in_flight.fetch_add(1) + 1;
    std::uint64_t peak = stats_.peak_queries_in_flight.load();
    while (peak < now && !stats_.peak_queries_in_flight.compare_exchange_weak(peak, now)) {
    }
  }
  ~QueryInFlight() { stats_.queries_in_flight.fetch_sub(1); }
  QueryInFlight(const QueryInFlight&) = delete;
  QueryInFlight& operator=(const QueryInFlight&) = delete;

 private:
  ServerStats& stats_;
};

// Checks run in order: parameters, token, project access, body, then query parsing. A fault from
// state.faults can replace the answer after that, before any table is read.
Result<HttpResponse> query(ServerState& state, RequestContext& context) {
  const std::string universe = ZV_TRY(endpoint::required_query(context, "universe"));
  const std::string project = ZV_TRY(endpoint::required_query(context, "project"));
  const std::string token = ZV_TRY(endpoint::required_query(context, "token"));
  const Session session = ZV_TRY(authenticate(state, token));
  ZV_TRY(check_project(session, state.description, universe, project));
  const std::string_view body = ZV_TRY(endpoint::body(context.request()));
  auto request = crdb::Request::from_json_str(body);
  if (!request) {
    return fail(ApiError::invalid_query(request.error().message()));
  }
  if (auto failure = state.faults.before_answer()) {
    return std::move(*failure);
  }
  const auto table = state.data.find(universe, project);
  // tx is read before the evaluation and written into the answer as the counter at query time.
  const std::uint64_t tx = state.data.tx();
  // table->read hands the rows to the evaluator; an evaluation error is returned through ZV_TRY.
  const AggregationAnswer answer = ZV_TRY(table->read(
      [&](const CrashTable& rows) { return QueryEvaluator::evaluate(rows, *request, tx); }));
  return endpoint::json_answer(answer.to_json());
}

}  // namespace

void ApiEndpoints::add_routes(service::httpd::Router& router, std::shared_ptr<ServerState> state) {
  endpoint::add_blocking_route(router, {"GET"}, "api/config", state, config);
  endpoint::add_blocking_route(router, {"POST"}, "api/login", state, login);
  endpoint::add_blocking_route(router, {"POST"}, "api/mog", state, mog);
  // Services announced in the configuration document (the "workflows" service) answer the
  // same objects under their own "legacy" address.
  endpoint::add_blocking_route(router, {"POST"}, "{service}/legacy/api/mog", state,
                               [](ServerState& shared, RequestContext& context) {
                                 // Counted separately, then handled exactly like api/mog.
                                 shared.stats.legacy_mog_requests += 1;
                                 return mog(shared, context);
                               });
  endpoint::add_blocking_route(router, {"POST"}, "api/query", state,
                               [](ServerState& shared, RequestContext& context) {
                                 shared.stats.queries += 1;
                                 // Built after the query is counted and kept until the answer is
                                 // built, so the in-flight count covers the whole query.
                                 const QueryInFlight in_flight(shared.stats);
                                 auto answered = query(shared, context);
                                 // Error results and answers with any status other than 200 both
                                 // count as failed.
                                 if (!answered || answered->status != 200) {
                                   shared.stats.failed_queries += 1;
                                 }
                                 return answered;
                               });
}

}  // namespace zv::fake_ombrexd
