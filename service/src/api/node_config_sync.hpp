#pragma once

#include <optional>
#include <string>

#include "service/src/api/node_config_sync_response.hpp"
#include "service/src/httpd/routing/request_context.hpp"
#include "service/src/httpd/routing/route.hpp"
#include "service/src/service.hpp"
#include "utils/src/error.hpp"

// The coordinator's state that the other nodes of a cluster copy.
namespace zv::service {

// What this node hands to the others: a copy of its session cache, the maintainer's snapshot
// and the synchronizer's update.
Result<NodeConfigSyncResponse> prepare_node_config(const ServiceCore& service);

// GET cluster/coordinator/node_config_sync (authenticated as a node request): the compressed
// NodeConfigSyncResponse with Content-Encoding "zstd". Runs on the blocking pool.
httpd::RouteResult handle_node_config_sync(const ServiceCore& service,
                                           httpd::RequestContext& context);

}  // namespace zv::service
