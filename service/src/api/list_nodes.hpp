#pragma once

#include "client/src/json_helpers.hpp"
#include "service/src/httpd/routing/request_context.hpp"
#include "service/src/httpd/routing/route.hpp"
#include "service/src/service.hpp"

// The cluster's members as this node knows them.
namespace zv::service {

// ListNodesResponse's JSON: {"nodes": [{"url", "role"}, ...]} in configuration order, each URL
// as its full text.
client::OrderedJson list_nodes_response(const NodeList& nodes);

// GET cluster/list_nodes, for the other nodes of the cluster (authenticated as a node request).
httpd::RouteResult handle_list_nodes(const ServiceCore& service, httpd::RequestContext& context);

}  // namespace zv::service
