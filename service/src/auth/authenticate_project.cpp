/*
 * Authenticates project-scoped HTTP requests and wires that check into routes.
 * authenticate_project first checks which thread it is on. It then reads the query scope and the
 * token and location headers, vets the location, and only after that calls
 * auth_against_project_blocking; the result becomes the SessionProjectRequest that a handler
 * receives. add_project_route wraps a handler so each request on that route goes through
 * authenticate_project first, and any rejection ends the request before the handler runs.
 */
#include "service/src/auth/authenticate_project.hpp"

#include <string>

#include "service/src/auth/auth_against_project.hpp"
#include "service/src/auth/ombrex_auth_params.hpp"
#include "service/src/auth/query_params.hpp"
#include "service/src/httpd/routing/blocking_pool.hpp"
#include "service/src/httpd/routing/error_reply.hpp"
#include "utils/src/log.hpp"
#include "utils/src/url.hpp"

namespace zv::service {
namespace {

constexpr std::string_view kTarget = "zv_service::auth";

// An access denial becomes 401; any other authentication error becomes a 400 with the
// invalid-parameters code.
httpd::Rejection reject_auth_error(const client::AuthError& error) {
  if (error.is_access_denied()) {
    return httpd::RespondErrorReject::new_unauthorized();
  }
  return httpd::reject_err(400, "Invalid auth parameters",
                           httpd::error_code::kInvalidAuthParameters);
}

}  // namespace

std::expected<SessionProjectRequest, httpd::Rejection> authenticate_project(
    const CommonServiceOps& service, httpd::RequestContext& context) {
  // This check comes before anything is read, so no work done off the pool ever reaches the
  // blocking query-server call below.
  if (!httpd::BlockingPool::on_pool_thread()) {
    log::error(kTarget, "Project authentication of {} {} outside the blocking pool refused",
               context.request().method, context.request().path);
    return std::unexpected(
        httpd::reject_err(500, "Internal server error", httpd::error_code::kInternal));
  }
  QueryParams query = ZV_TRY(QueryParams::from_request(context));
  const std::string_view token = ZV_TRY(context.require_header(kTokenHeader));
  const std::string_view location_text = ZV_TRY(context.require_header(kLocationHeader));
  const auto location = utils::Url::parse(location_text);
  if (!location) {
    return std::unexpected(httpd::reject_err(400, "Invalid X-Ombrex-Location header",
                                             httpd::error_code::kInvalidAuthParameters));
  }
  // The location is checked here, before auth_against_project_blocking can contact it.
  if (!service.is_allowed_location(*location)) {
    return std::unexpected(httpd::RespondErrorReject::new_unauthorized());
  }
  const OmbrexAuthParams params{
      .universe = std::move(query.universe),
      .project = std::move(query.project),
      .token = std::string(token),
      .location = std::string(location_text),
  };
  auto project = auth_against_project_blocking(service, params, *location);
  if (!project) {
    return std::unexpected(reject_auth_error(project.error()));
  }
  // The scope names come from the authenticated project that came back, not from the raw query
  // parameters. The token is copied because it is only a view into the request's headers.
  return SessionProjectRequest{
      .token = std::string(token),
      .scope = client::OmbrexScope(project->universe, project->project_ext.name),
  };
}

void add_project_route(httpd::Router& router, std::shared_ptr<const CommonServiceOps> service,
                       httpd::MethodSet methods, std::string_view pattern, ProjectHandler handler) {
  // The route is registered with Execution::Blocking. authenticate_project answers 500 to any
  // request it handles outside the blocking pool. The shared_ptr capture keeps the service alive
  // as long as the route holds it.
  router.route(std::move(methods), pattern, httpd::Execution::Blocking,
               [service = std::move(service), handler = std::move(handler)](
                   httpd::RequestContext& context) -> httpd::RouteResult {
                 auto authenticated = ZV_TRY(authenticate_project(*service, context));
                 return handler(context, std::move(authenticated));
               });
}

}  // namespace zv::service
