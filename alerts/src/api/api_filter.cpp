/*
 * Assembles the alerts API. api_route_table lists each route with its method, pattern and
 * Endpoint. add_api_routes registers them on the router in table order by calling each endpoint
 * with one shared ApiService. build_api_filter builds that ApiService once from the service, the
 * store and the loop health, and returns a closure the framework calls with its router to mount
 * the routes.
 */
#include "alerts/src/api/api_filter.hpp"

#include "alerts/src/api/alert_evaluations_endpoints.hpp"
#include "alerts/src/api/alert_preview_endpoint.hpp"
#include "alerts/src/api/alerts_endpoints.hpp"
#include "alerts/src/api/alerts_status_endpoint.hpp"
#include "alerts/src/api/error_log_endpoint.hpp"
#include "alerts/src/api/evaluation_buckets_endpoint.hpp"
#include "alerts/src/api/health_endpoint.hpp"
#include "alerts/src/api/notifications_endpoints.hpp"
#include "alerts/src/api/target_test_endpoint.hpp"
#include "alerts/src/api/targets_endpoints.hpp"
#include "alerts/src/console/console_endpoint.hpp"
#include "alerts/src/definitions/materialized_alert_configuration.hpp"

namespace zanvil::alerts::api {

std::vector<ApiRoute> api_route_table() {
  // Each handler's endpoint overload is chosen from its signature; the POST and PUT rows also pass
  // the reader that decodes their body.
  return {
      {"GET", "alert_evaluations", endpoint(alert_evaluations_endpoints::list_blocking)},
      {"GET", "alert_evaluations/{id}", endpoint(alert_evaluations_endpoints::get_blocking)},
      {"POST", "alerts",
       endpoint(read_materialized_alert_configuration, alerts_endpoints::create_blocking)},
      {"GET", "alerts", endpoint(alerts_endpoints::list_blocking)},
      // Before alerts/{id}, so that "preview" is never taken for an alert id.
      {"POST", "alerts/preview", alert_preview_endpoint::preview_endpoint()},
      {"GET", "alerts/{id}", endpoint(alerts_endpoints::get_blocking)},
      {"GET", "alerts_status", endpoint(alerts_status_endpoint::list_blocking)},
      {"PUT", "alerts/{id}",
       endpoint(read_materialized_alert_configuration, alerts_endpoints::update_blocking)},
      {"DELETE", "alerts/{id}", endpoint(alerts_endpoints::delete_blocking)},
      {"GET", "error_log", endpoint(error_log_endpoint::error_log_blocking)},
      {"GET", "aggregations/most_important_evaluation_per_bucket",
       endpoint(evaluation_buckets_endpoint::most_important_evaluation_per_bucket_blocking)},
      {"GET", "notifications", endpoint(notifications_endpoints::list_blocking)},
      {"GET", "notifications/{id}", endpoint(notifications_endpoints::get_blocking)},
      {"POST", "targets", endpoint(read_target_config, targets_endpoints::create_blocking)},
      {"GET", "targets", endpoint(targets_endpoints::list_blocking)},
      {"GET", "targets/{id}", endpoint(targets_endpoints::get_blocking)},
      {"PUT", "targets/{id}", endpoint(read_target_config, targets_endpoints::update_blocking)},
      {"DELETE", "targets/{id}", endpoint(targets_endpoints::delete_blocking)},
      {"POST", "targets/{id}/test", endpoint(target_test_endpoint::test_blocking)},
      // The loops' health, for probes: without authentication, like the framework's status.
      {"GET", "health", health_endpoint::health_endpoint()},
      // The console's files: without authentication too (they hold no data).
      {"GET", "console", console::console_index_endpoint()},
      {"GET", "console/{file}", console::console_file_endpoint()},
  };
}

void add_api_routes(zv::service::httpd::Router& router, const ApiService& api) {
  for (const ApiRoute& route : api_route_table()) {
    // Rows whose endpoint is empty add nothing to the router.
    if (route.endpoint) {
      route.endpoint(router, api, route.method, route.pattern);
    }
  }
}

zv::service::ApiRoutes build_api_filter(const std::shared_ptr<AlertsService>& service,
                                        const store::Store& store,
                                        std::shared_ptr<const LoopHealth> health) {
  // The service is used both as ops for authentication and as core for routes that reach the query
  // server; the notification settings are read from its config when the filter is built.
  ApiService api{.ops = service,
                 .store = store,
                 .core = service,
                 .notification_config = service->config().notification,
                 .health = std::move(health)};
  // The closure owns the ApiService, so every router it is given gets routes over the same store,
  // service and health.
  return
      [api = std::move(api)](zv::service::httpd::Router& router) { add_api_routes(router, api); };
}

}  // namespace zanvil::alerts::api
