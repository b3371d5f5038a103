#pragma once

#include "service/src/config/config.hpp"
#include "service/src/service.hpp"

namespace zv::service {

// Applies the "coordination" section of a reloaded, validated configuration: the node list,
// the coordinator and the token may change; whether and in which role this node takes part
// may not (that needs a restart), so such a reload is refused and logged and the old view
// kept. The installed synchronizer moves into the new view.
void reload_cluster_config(ServiceCore& service, const Config& new_config);

}  // namespace zv::service
