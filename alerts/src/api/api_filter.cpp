#include "alerts/src/api/api_filter.hpp"

#include "alerts/src/api/alerts_endpoints.hpp"
#include "alerts/src/api/targets_endpoints.hpp"
#include "alerts/src/definitions/materialized_alert_configuration.hpp"

namespace zanvil::alerts::api {

std::vector<ApiRoute> api_route_table() {
  // The history routes are declared in their place but not served yet.
  const Endpoint not_served_yet;
  return {
      {"GET", "alert_evaluations", not_served_yet},
      {"GET", "alert_evaluations/{id}", not_served_yet},
      {"POST", "alerts",
       endpoint(read_materialized_alert_configuration, alerts_endpoints::create_blocking)},
      {"GET", "alerts", endpoint(alerts_endpoints::list_blocking)},
      {"GET", "alerts/{id}", endpoint(alerts_endpoints::get_blocking)},
      {"PUT", "alerts/{id}",
       endpoint(read_materialized_alert_configuration, alerts_endpoints::update_blocking)},
      {"DELETE", "alerts/{id}", endpoint(alerts_endpoints::delete_blocking)},
      {"GET", "error_log", not_served_yet},
      {"GET", "aggregations/most_important_evaluation_per_bucket", not_served_yet},
      {"GET", "notifications", not_served_yet},
      {"GET", "notifications/{id}", not_served_yet},
      {"POST", "targets", endpoint(read_target_config, targets_endpoints::create_blocking)},
      {"GET", "targets", endpoint(targets_endpoints::list_blocking)},
      {"GET", "targets/{id}", endpoint(targets_endpoints::get_blocking)},
      {"PUT", "targets/{id}", endpoint(read_target_config, targets_endpoints::update_blocking)},
      {"DELETE", "targets/{id}", endpoint(targets_endpoints::delete_blocking)},
  };
}

void add_api_routes(zv::service::httpd::Router& router, const ApiService& api) {
  for (const ApiRoute& route : api_route_table()) {
    if (route.endpoint) {
      route.endpoint(router, api, route.method, route.pattern);
    }
  }
}

zv::service::ApiRoutes build_api_filter(const std::shared_ptr<AlertsService>& service) {
  // The aliasing handle keeps the whole service alive as long as the routes hold the database.
  ApiService api{service, std::shared_ptr<const zv::service::Database>(
                              service, &service->config().service_config.db())};
  return
      [api = std::move(api)](zv::service::httpd::Router& router) { add_api_routes(router, api); };
}

}  // namespace zanvil::alerts::api
