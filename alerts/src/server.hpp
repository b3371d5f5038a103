#pragma once

#include <memory>

#include "alerts/src/config.hpp"
#include "alerts/src/store/store.hpp"
#include "service/src/launch_service.hpp"
#include "service/src/service.hpp"
#include "utils/src/error.hpp"

namespace zanvil::alerts {

using AlertsService = zv::service::Service<AlertsConfig>;

inline constexpr std::string_view kServiceName = "alerts";
inline constexpr std::uint16_t kDefaultPort = 6456;

// AlertsServer: what start-up hands to the framework's HTTP server: the shared service, the
// store the engine and the API share, and the alerts API's routes.
struct AlertsServer {
  std::shared_ptr<AlertsService> service;
  store::Store store;
  zv::service::ApiRoutes api;
};

// Builds the shared service from the configuration, checks the alerting sections, prepares
// the database (directory, WAL truncation, migrations), opens the store on it (no connection
// yet), starts the engine's threads and builds the API's routes.
zv::Result<AlertsServer> server(zv::service::ServiceInitOptions<AlertsConfig> init_opts);

// The program: server, then serve until the listener fails (its error is returned). A
// shutdown by signal ends the process from the shutdown manager instead.
zv::Result<void> run();

}  // namespace zanvil::alerts
