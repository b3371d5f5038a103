#pragma once

#include <concepts>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>
#include <utility>

#include "alerts/src/api/map_error_to_rejection.hpp"
#include "alerts/src/config.hpp"
#include "alerts/src/epoch_clock.hpp"
#include "alerts/src/health/loop_health.hpp"
#include "alerts/src/store/store.hpp"
#include "service/src/auth/authenticate_project.hpp"
#include "service/src/auth/session_project_request.hpp"
#include "service/src/common_service_ops.hpp"
#include "service/src/httpd/http_message.hpp"
#include "service/src/httpd/routing/request_context.hpp"
#include "service/src/httpd/routing/route.hpp"
#include "service/src/httpd/routing/router.hpp"
#include "utils/src/error.hpp"

#include <nlohmann/json.hpp>

namespace zv::service {
class ServiceCore;
}

// The request pipeline every alerts route shares: authenticate the caller against its query
// server, decode the JSON body of a POST or PUT, read the route's query parameters, run the
// handler on the blocking pool, and answer 200 with the handler's value as JSON, or the
// handler's error through map_error_to_rejection.
namespace zanvil::alerts::api {

// ApiService: what the alerts routes use of the service: the query-server checks behind
// authentication, and the store.
struct ApiService {
  std::shared_ptr<const zv::service::CommonServiceOps> ops;
  store::Store store;
  // For the routes that run a target's workflow: the service's logins and query-server
  // clients, the link settings, and the clock that stamps a test delivery.
  std::shared_ptr<const zv::service::ServiceCore> core;
  std::optional<NotificationConfig> notification_config;
  EpochClock clock = system_epoch_clock();
  // The engine's loops as the health route judges them.
  std::shared_ptr<const LoopHealth> health = std::make_shared<const LoopHealth>();
};

// Endpoint: serves one route of the table: adds it to the router with the row's method and
// pattern. An empty Endpoint declares a route that is not served yet (answered "not found").
using Endpoint = std::function<void(zv::service::httpd::Router&, const ApiService&,
                                    std::string_view method, std::string_view pattern)>;

// 200 with the value as JSON. Texts that are not UTF-8 are replaced rather than refused.
zv::service::httpd::HttpResponse json_reply(const nlohmann::ordered_json& value);

namespace detail {

// A handler's value as JSON, whether its type has a returning `to_json(value)` or nlohmann's
// `to_json(out, value)`.
template <class T>
nlohmann::ordered_json as_json(const T& value) {
  if constexpr (requires {
                  { to_json(value) } -> std::convertible_to<nlohmann::ordered_json>;
                }) {
    return to_json(value);
  } else {
    nlohmann::ordered_json out;
    to_json(out, value);
    return out;
  }
}

template <class T>
zv::service::httpd::RouteResult reply(zv::Result<T> result) {
  if (!result) {
    return std::unexpected(map_error_to_rejection(result.error()));
  }
  return json_reply(as_json(*result));
}

// Adds a blocking route with project authentication; `serve(store, context, caller)`
// answers.
template <class Serve>
Endpoint project_route(Serve serve) {
  return [serve = std::move(serve)](zv::service::httpd::Router& router, const ApiService& api,
                                    std::string_view method, std::string_view pattern) {
    zv::service::add_project_route(
        router, api.ops, {method}, pattern,
        [serve, store = api.store](zv::service::httpd::RequestContext& context,
                                   zv::service::SessionProjectRequest caller) {
          return serve(store, context, std::move(caller));
        });
  };
}

// The same for a route whose JSON body `read` decodes after authentication.
template <class Read, class Serve>
Endpoint project_route_with_body(Read read, Serve serve) {
  return [read = std::move(read), serve = std::move(serve)](
             zv::service::httpd::Router& router, const ApiService& api, std::string_view method,
             std::string_view pattern) {
    zv::service::add_project_route_with_body(
        router, api.ops, {method}, pattern, read,
        [serve, store = api.store](zv::service::httpd::RequestContext& context, auto caller) {
          return serve(store, context, std::move(caller));
        });
  };
}

}  // namespace detail

// The endpoint of a handler, chosen by its parameters after the store:

// (query parameters, caller): the parameters are read from the query string with
// Params::from_request.
template <class Params, class T>
Endpoint endpoint(zv::Result<T> (*handler)(const store::Store&, const Params&,
                                           const zv::service::SessionProjectRequest&)) {
  return detail::project_route(
      [handler](
          const store::Store& store, zv::service::httpd::RequestContext& context,
          const zv::service::SessionProjectRequest& caller) -> zv::service::httpd::RouteResult {
        const Params params = ZV_TRY(Params::from_request(context));
        return detail::reply(handler(store, params, caller));
      });
}

// (service, query parameters, caller): for handlers that need more of the service than the
// store, such as its clock.
template <class Params, class T>
Endpoint endpoint(zv::Result<T> (*handler)(const ApiService&, const Params&,
                                           const zv::service::SessionProjectRequest&)) {
  return [handler](zv::service::httpd::Router& router, const ApiService& api,
                   std::string_view method, std::string_view pattern) {
    zv::service::add_project_route(
        router, api.ops, {method}, pattern,
        [handler, api](
            zv::service::httpd::RequestContext& context,
            const zv::service::SessionProjectRequest& caller) -> zv::service::httpd::RouteResult {
          const Params params = ZV_TRY(Params::from_request(context));
          return detail::reply(handler(api, params, caller));
        });
  };
}

// (path id, caller): the id is the route's "{id}" segment.
template <class T>
Endpoint endpoint(zv::Result<T> (*handler)(const store::Store&, std::string_view id,
                                           const zv::service::SessionProjectRequest&)) {
  return detail::project_route([handler](const store::Store& store,
                                         zv::service::httpd::RequestContext& context,
                                         const zv::service::SessionProjectRequest& caller) {
    return detail::reply(handler(store, context.param("id"), caller));
  });
}

// (service, path id, caller): for handlers that reach the query server or run commands, not
// only the store.
template <class T>
Endpoint endpoint(zv::Result<T> (*handler)(const ApiService&, std::string_view id,
                                           const zv::service::SessionProjectRequest&)) {
  return [handler](zv::service::httpd::Router& router, const ApiService& api,
                   std::string_view method, std::string_view pattern) {
    zv::service::add_project_route(
        router, api.ops, {method}, pattern,
        [handler, api](zv::service::httpd::RequestContext& context,
                       const zv::service::SessionProjectRequest& caller) {
          return detail::reply(handler(api, context.param("id"), caller));
        });
  };
}

// (caller with body): the body is decoded with `read`.
template <class Read, class Body, class T>
Endpoint endpoint(
    Read read, zv::Result<T> (*handler)(const store::Store&,
                                        const zv::service::SessionProjectRequestWithBody<Body>&)) {
  return detail::project_route_with_body(
      std::move(read), [handler](const store::Store& store, zv::service::httpd::RequestContext&,
                                 const zv::service::SessionProjectRequestWithBody<Body>& caller) {
        return detail::reply(handler(store, caller));
      });
}

// (path id, caller with body).
template <class Read, class Body, class T>
Endpoint endpoint(
    Read read, zv::Result<T> (*handler)(const store::Store&, std::string_view id,
                                        const zv::service::SessionProjectRequestWithBody<Body>&)) {
  return detail::project_route_with_body(
      std::move(read),
      [handler](const store::Store& store, zv::service::httpd::RequestContext& context,
                const zv::service::SessionProjectRequestWithBody<Body>& caller) {
        return detail::reply(handler(store, context.param("id"), caller));
      });
}

}  // namespace zanvil::alerts::api
