#pragma once

#include <expected>

#include "service/src/httpd/routing/rejection.hpp"
#include "service/src/httpd/routing/request_context.hpp"
#include "service/src/service.hpp"

namespace zv::service {

// Checks that a request to a cluster route comes from a node of the cluster: its "hmac" and
// "timestamp" query parameters must sign the request's path (the routes take no body) with
// this node's cluster token, checked against the wall clock. Missing or malformed parameters
// are refused like any bad query; a refused signature answers 400 with its reason.
std::expected<void, httpd::Rejection> authenticate_cluster_request(const ServiceCore& service,
                                                                   httpd::RequestContext& context);

}  // namespace zv::service
