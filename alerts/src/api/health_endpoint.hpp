#pragma once

#include "alerts/src/api/endpoint.hpp"
#include "alerts/src/health/loop_health.hpp"
#include "service/src/httpd/http_message.hpp"

// GET health: whether the engine's loops keep passing, for load balancers and probes. Served to
// anyone, like the framework's status: it names loops and counts, nothing of any tenant.
namespace zanvil::alerts::api::health_endpoint {

// 200 with the report when every watched loop passed within its limit, else 503 with the same
// body, whose "failing" member names the loops that did not.
zv::service::httpd::HttpResponse health_response(const LoopHealth& health, double now);

Endpoint health_endpoint();

}  // namespace zanvil::alerts::api::health_endpoint
