#include "alerts/src/server.hpp"

#include <cstdlib>

#include "alerts/src/api/api_filter.hpp"
#include "alerts/src/engine/retention.hpp"
#include "service/src/launch_service.hpp"
#include "utils/src/log.hpp"

namespace zanvil::alerts {
namespace {

constexpr std::string_view kTarget = "zanvil_alerts";

bool retention_disabled(const AlertsConfig& config) {
  return !config.retention.enabled || std::getenv("ZANVIL_ALERTS_DISABLE_RETENTION") != nullptr;
}

}  // namespace

zv::Result<AlertsServer> server(zv::service::ServiceInitOptions<AlertsConfig> init_opts) {
  zv::log::info(kTarget, "zanvil-alerts starting up ...");
  init_opts.common.auto_login = true;
  init_opts.common.enable_database = true;
  auto service =
      ZV_TRY(AlertsService::create(std::string(kServiceName), kDefaultPort, std::move(init_opts)));
  const AlertsConfig& config = service->config();

  if (retention_disabled(config)) {
    zv::log::warn(kTarget, "Retention is disabled");
  } else {
    // The aliasing handle keeps the whole service alive for the loop's lifetime.
    retention::spawn(
        std::shared_ptr<const zv::service::Database>(service, &config.service_config.db()),
        config.retention);
  }
  zv::service::ApiRoutes api = api::build_api_filter(service);
  return AlertsServer{std::move(service), std::move(api)};
}

zv::Result<void> run() {
  AlertsServer started = ZV_TRY(server(zv::service::ServiceInitOptions<AlertsConfig>{}));
  return zv::service::launch_service(started.service, started.api);
}

}  // namespace zanvil::alerts
