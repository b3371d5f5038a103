#pragma once

#include <expected>
#include <functional>
#include <memory>
#include <string_view>
#include <utility>

#include "service/src/auth/session_project_request.hpp"
#include "service/src/common_service_ops.hpp"
#include "service/src/httpd/routing/json_body.hpp"
#include "service/src/httpd/routing/rejection.hpp"
#include "service/src/httpd/routing/request_context.hpp"
#include "service/src/httpd/routing/route.hpp"
#include "service/src/httpd/routing/router.hpp"
#include "utils/src/json/json_reader.hpp"

// Project-scoped request authentication: the caller's session token and query-server location
// in headers, the universe and project in the query string, checked against that query server.
namespace zv::service {

inline constexpr std::string_view kTokenHeader = "X-Ombrex-Token";
inline constexpr std::string_view kLocationHeader = "X-Ombrex-Location";

// Authenticates a project-scoped request, or rejects it: a missing header or bad query string
// is the HTTP layer's 400; a location that is not a URL 400 "Invalid X-Ombrex-Location header"
// (32771); a location not allowed, a token the query server refuses or a project outside the
// caller's scope 401 "Unauthorized request" (6); no project 400 "Invalid auth parameters"
// (32771). Asks the query server, so it runs only on the blocking pool: called elsewhere it
// answers 500 without asking.
std::expected<SessionProjectRequest, httpd::Rejection> authenticate_project(
    const CommonServiceOps& service, httpd::RequestContext& context);

// As authenticate_project, then decodes the JSON body with `read` (a reader
// `ReadResult<T>(const Json&)`); a bad body answers 400 (32768) once the caller is known.
template <class F>
std::expected<SessionProjectRequestWithBody<json::read_type_t<F>>, httpd::Rejection>
authenticate_project_with_body(const CommonServiceOps& service, httpd::RequestContext& context,
                               F&& read) {
  SessionProjectRequest authenticated = ZV_TRY(authenticate_project(service, context));
  auto body = ZV_TRY(httpd::deserialize_body(context.request(), std::forward<F>(read)));
  return SessionProjectRequestWithBody<json::read_type_t<F>>{std::move(authenticated),
                                                             std::move(body)};
}

// ProjectHandler: a route handler that runs once its caller is authenticated.
using ProjectHandler =
    std::function<httpd::RouteResult(httpd::RequestContext&, SessionProjectRequest)>;

// Adds a blocking route whose requests are authenticated before `handler` sees them.
void add_project_route(httpd::Router& router, std::shared_ptr<const CommonServiceOps> service,
                       httpd::MethodSet methods, std::string_view pattern, ProjectHandler handler);

// Adds a blocking route whose requests are authenticated and whose JSON body is decoded with
// `read` before `handler(RequestContext&, SessionProjectRequestWithBody<T>)` sees them.
template <class F, class H>
void add_project_route_with_body(httpd::Router& router,
                                 std::shared_ptr<const CommonServiceOps> service,
                                 httpd::MethodSet methods, std::string_view pattern, F read,
                                 H handler) {
  router.route(std::move(methods), pattern, httpd::Execution::Blocking,
               [service = std::move(service), read = std::move(read), handler = std::move(handler)](
                   httpd::RequestContext& context) -> httpd::RouteResult {
                 auto authenticated =
                     ZV_TRY(authenticate_project_with_body(*service, context, read));
                 return handler(context, std::move(authenticated));
               });
}

}  // namespace zv::service
