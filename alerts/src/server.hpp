#pragma once

#include <memory>

#include "alerts/src/config.hpp"
#include "service/src/service.hpp"
#include "utils/src/error.hpp"

namespace zanvil::alerts {

using AlertsService = zv::service::Service<AlertsConfig>;

inline constexpr std::string_view kServiceName = "alerts";
inline constexpr std::uint16_t kDefaultPort = 6456;

// Builds the shared service from the configuration, checks the alerting sections, prepares
// the database directory and starts the engine's threads.
zv::Result<std::shared_ptr<AlertsService>> server(
    zv::service::ServiceInitOptions<AlertsConfig> init_opts);

// The program: server, then serve until the listener fails (its error is returned). A
// shutdown by signal ends the process from the shutdown manager instead.
zv::Result<void> run();

}  // namespace zanvil::alerts
