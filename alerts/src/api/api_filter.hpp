#pragma once

#include <memory>
#include <string_view>
#include <vector>

#include "alerts/src/api/endpoint.hpp"
#include "alerts/src/server.hpp"
#include "alerts/src/store/store.hpp"
#include "service/src/launch_service.hpp"

// The alerts HTTP API: its route table and the routes the framework mounts under the
// service's prefix, after its own.
namespace zanvil::alerts::api {

// ApiRoute: one row of the route table: a method, a path pattern relative to the prefix (an
// "{id}" segment is any one segment), and how it is served.
struct ApiRoute {
  std::string_view method;
  std::string_view pattern;
  Endpoint endpoint;  // empty: declared, answered "not found" until it is served
};

// Every route of the API in the order they are tried; the first that matches answers.
std::vector<ApiRoute> api_route_table();

// Adds the served routes of the table to the router, each behind project authentication.
void add_api_routes(zv::service::httpd::Router& router, const ApiService& api);

// The alerts API over `store` for the framework's launch_service.
// `health` judges the engine's loops for the health route; by default no loop is watched.
zv::service::ApiRoutes build_api_filter(
    const std::shared_ptr<AlertsService>& service, const store::Store& store,
    std::shared_ptr<const LoopHealth> health = std::make_shared<const LoopHealth>());

}  // namespace zanvil::alerts::api
