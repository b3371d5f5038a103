/*
 * Builds the health route from the loop health gauges. The report taken at the current time sets
 * the status, 200 when healthy and 503 otherwise, and the report's body is the JSON reply either
 * way. The route keeps the service's health object and runs inline.
 */
#include "alerts/src/api/health_endpoint.hpp"

#include "utils/src/time_helpers.hpp"

namespace zanvil::alerts::api::health_endpoint {

namespace httpd = zv::service::httpd;

httpd::HttpResponse health_response(const LoopHealth& health, double now) {
  const HealthReport report = health.report(now);
  return httpd::HttpResponse::json(report.healthy ? 200 : 503, report.body.dump());
}

Endpoint health_endpoint() {
  return [](httpd::Router& router, const ApiService& api, std::string_view method,
            std::string_view pattern) {
    // Inline: reading the gauges costs no query and never blocks.
    router.route({method}, pattern, httpd::Execution::Inline,
                 [health = api.health](httpd::RequestContext&) -> httpd::RouteResult {
                   return health_response(*health, zv::utils::get_time());
                 });
  };
}

}  // namespace zanvil::alerts::api::health_endpoint
